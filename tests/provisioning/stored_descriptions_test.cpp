// The descriptions stored in the program: well-formed for xmllint, read
// without a log line, every file entry named after a stored template and
// reachable by a name of its pattern, the three tone types and the default
// dial plan present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/pnp_entries.h"
#include "config/web_pages.h"
#include "provisioning/pnp_files.h"
#include "config/ringtone_entries.h"
#include "provisioning/vendor_dial_plans.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

class stored_descriptions : public ::testing::Test {
protected:
    // The tests fetch the descriptions by name through web_pages, so the stored files are
    // registered first. The lists are emptied so that what the tests find comes from those files.
    void SetUp() override {
        test_support::reset_tables();
        register_stored_files();
        pnp_entries.set(pnp_entry_map());
        ringtone_entries.set(ringtone_map());
        vendor_dial_plans.clear();
    }
    // Besides the lists from SetUp this empties the user agents and MAC ranges, which loading the
    // phone description fills as well.
    void TearDown() override {
        pnp_entries.set(pnp_entry_map());
        pnp_ua.clear();
        pnp_mac_ranges.clear();
        ringtone_entries.set(ringtone_map());
        vendor_dial_plans.clear();
        test_support::reset_tables();
    }
    test_support::scratch_dir dir;
};

TEST_F(stored_descriptions, well_formed_and_read_without_a_log_line) {
    for (const char* name : {"pnp.xml", "ringtones.xml", "dialplans.xml"}) {
        std::string text = S(web_pages::get_file_text(str(name)));
        // An unknown name gives an empty text, so this stops the test before xmllint is handed an
        // empty file.
        ASSERT_FALSE(text.empty()) << name;
        std::ofstream(dir.path() + "/" + name) << text;
        // xmllint has to be installed where the tests run; without it the command's status is not
        // 0 either and the check fails.
        std::string command = "xmllint --noout '" + dir.path() + "/" + name + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    test_support::marked_log log(true);
    load_pnp_description(web_pages::get_file_text(str("pnp.xml")));
    load_ringtones(web_pages::get_file_text(str("ringtones.xml")));
    load_dial_plans();
    // The streamed part is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    // Lower bounds, so that phones can be added to the description without touching the test.
    EXPECT_GE(pnp_entries_size(), 40);
    EXPECT_GE(pnp_ua_size(), 5);
    EXPECT_EQ(S(find_vendor_by_mac(str("0019E8123456"))), "vako");
    EXPECT_TRUE(is_pnp_user_agent(str("Yealink SIP-T46G 28.81.0.110")));
    EXPECT_FALSE(is_pnp_user_agent(str("Mozilla/5.0")));
    // The count of active rows must equal the count of rows. The next check keeps this from
    // passing as 0 == 0 when nothing was loaded.
    EXPECT_EQ(pnp_parms.count(str("active"), str("true")), pnp_parms.row_count());
    EXPECT_GT(pnp_parms.row_count(), 0);

    EXPECT_EQ(S(call_info_auto_answer), "intercom");
    EXPECT_EQ(S(ringtone_internal), "internal");
    EXPECT_EQ(S(ringtone_external), "external");
    EXPECT_EQ(S(default_vendor_dial_plan), "eu");
    EXPECT_EQ(vendor_dial_plans.count(default_vendor_dial_plan), 1u);
    EXPECT_FALSE(find_vendor_dial_plan(str("us1"), str("vako")).empty());
    // An unknown plan name must still yield a plan, not an empty text.
    EXPECT_FALSE(find_vendor_dial_plan(str("nosuch"), str("snom")).empty());
}

TEST_F(stored_descriptions, every_entry_has_its_template_and_is_reached_by_its_pattern) {
    load_pnp_description(web_pages::get_file_text(str("pnp.xml")));
    auto entries = pnp_entries.get();
    for (const auto& e : *entries) {
        EXPECT_FALSE(web_pages::get_file_text(e.first).empty()) << S(e.first) << " has no template";
        EXPECT_FALSE(e.second.vendor.empty()) << S(e.first);
        // Turns the pattern into a name it should match. A '#' becomes a hex digit picked by its
        // position, so digits and letters of both cases occur, and '?' becomes x: ab##? gives
        // ab1Bx.
        std::string name = S(e.second.pattern);
        for (size_t i = 0; i < name.size(); i++)
            if (name[i] == '#') name[i] = "0a1B"[i % 4];
            else if (name[i] == '?') name[i] = 'x';
        int protocols = 0;
        for (const char* protocol : {"tftp", "http", "https"}) {
            bool allowed = std::string(protocol) == "tftp" ? e.second.tftp
                           : std::string(protocol) == "http" ? e.second.http : e.second.https;
            if (!allowed) continue;
            protocols++;
            bool needs = false;
            // The lookup must return this entry's own key, so a pattern that also matches another
            // entry's sample name and wins over it shows up here.
            EXPECT_EQ(S(find_pnp_file(str::from(name), str(protocol), needs)), S(e.first)) << name << " " << protocol;
            EXPECT_EQ(needs, !e.second.anonymous) << name;
        }
        // An entry that allows none of the three protocols would skip the checks above without a
        // failure, so it is caught here.
        EXPECT_GT(protocols, 0) << S(e.first);
    }
}

}  // namespace
