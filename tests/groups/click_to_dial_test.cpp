// Click-to-dial links: the personal form, relative links and an absolute
// base, with the user and the number URL-encoded.
#include <gtest/gtest.h>

#include <algorithm>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "../link/link_test_util.h"
#include "../calls/incoming_fixture.h"
#include "config/table.h"
#include "groups/click_to_dial.h"
#include "messaging/instant_message.h"

namespace {

// Checks how dial links and the web base address come out of stored settings, and how one instant
// message is turned into a command for the queue. The two link tests write s_c2d_root, and where
// needed s_pref_http_scheme, just before the call under test. The message test fills the
// registrations table instead and reads its result with link_test::take_srv_queue, so that queue
// is emptied first.
class click_to_dial : public config_test {};

TEST_F(click_to_dial, link_forms) {
    int d = add_domain("example.org");
    int u = add_account(d, "41");
    struct link_case {
        const char* root;
        bool personal;
        const char* number;
        const char* link;
    } cases[] = {
        {"https://pbx.example:8443", false, "+49 30", "https://pbx.example:8443/remote_call.htm?user=41%40example.org&dest=%2b49+30"},
        {"-", false, "123", "remote_call.htm?user=41%40example.org&dest=123"},
        {"-", true, "1&2", "pac_remote_call.htm?dest=1%262"},
        {"-", false, "\"><x", "remote_call.htm?user=41%40example.org&dest=%22%3e%3cx"},
        {"http://10.0.0.5:8080/pbx", false, "+1 212 555 0100",
         "http://10.0.0.5:8080/pbx/remote_call.htm?user=41%40example.org&dest=%2b1+212+555+0100"},
    };
    for (const link_case& c : cases) {
        // The root is stored anew for each row, since the link is built from the setting: "-"
        // gives a relative link, while other roots keep their port and path and get a slash before
        // the page. In "+49 30" the plus sign becomes %2b and the space becomes a plus, so the two
        // stay distinct.
        set_setting(s_c2d_root, str(c.root), false);
        EXPECT_EQ(click_to_dial_url(u, str(c.number), c.personal).to_string(), c.link) << c.root << " " << c.number;
    }
}

TEST_F(click_to_dial, base_url_scheme_follows_the_open_listeners) {
    set_setting(s_c2d_root, str(), false);
    struct row {
        const char* preferred;
        const char* prefix;
    } rows[] = {{"https", "http://"}, {"", "http://"}, {"http", "http://"}, {"ftp", "ftp://"}};
    for (const row& r : rows) {
        set_setting(s_pref_http_scheme, str(r.preferred), false);
        std::string url = web_base_url().to_string();
        EXPECT_EQ(url.rfind(r.prefix, 0), 0u) << r.preferred << " " << url;
        EXPECT_EQ(url.find("https"), std::string::npos) << url;
    }
    set_setting(s_c2d_root, str("-"), false);
    // Here the "-" comes back as it is; it is the link builder that turns it into a relative link.
    EXPECT_EQ(web_base_url().to_string(), "-");
}

TEST_F(click_to_dial, an_instant_message_addresses_every_registration_once) {
    link_test::clear_queues();
    int d = add_domain("example.org");
    int from = add_account(d, "41");
    int to = add_account(d, "42");
    for (const char* id : {"r1", "r2", "r3"}) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(to), false, false);
        // The three rows share one contact and differ in callid, so the count of 3 below shows
        // that equal contacts are not merged.
        registrations.set(r, str("contact"), str("sip:42@192.0.2.9"), false, false);
        registrations.set(r, str("callid"), str(id), false, false);
    }
    EXPECT_EQ(send_pbx_instant_message(from, to, str("text/plain"), str("hello <b>"), str("Hi")), 3);
    std::vector<std::string> out = link_test::take_srv_queue();
    auto names = incoming_fixture::element_names(out, "SendMessage");
    EXPECT_EQ(std::count(names.begin(), names.end(), "ID"), 3);
    auto m = incoming_fixture::commands(out, "SendMessage");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["Method"], "MESSAGE");
    EXPECT_EQ(m[0]["Type"], "text/plain");
    EXPECT_EQ(m[0]["Body"], "hello <b>");
    EXPECT_NE(m[0]["From"].find("sip:41@example.org"), std::string::npos) << m[0]["From"];
    EXPECT_NE(m[0]["To"].find("sip:42@example.org"), std::string::npos) << m[0]["To"];
    // Twelve characters are eight that vary plus the four of "@pbx".
    EXPECT_EQ(m[0]["CallID"].size(), 12u);
    EXPECT_EQ(m[0]["CallID"].substr(8), "@pbx");
    std::string envelope;
    // The queue entries are joined so that the search does not depend on where the output was
    // split.
    for (auto& e : out) envelope += e;
    EXPECT_NE(envelope.find("name=\"Subject\""), std::string::npos);
    // No subject, no Subject header; no registration, still one command.
    EXPECT_EQ(send_pbx_instant_message(to, from, str("text/plain"), str("x"), str()), 0);
    out = link_test::take_srv_queue();
    ASSERT_EQ(incoming_fixture::commands(out, "SendMessage").size(), 1u);
    // The text of the first message still contains a Subject, which would spoil the next check.
    envelope.clear();
    for (auto& e : out) envelope += e;
    EXPECT_EQ(envelope.find("Subject"), std::string::npos);
    EXPECT_EQ(envelope.find("<ID>"), std::string::npos);
}

}  // namespace
