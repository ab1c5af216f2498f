// The delays of an extension's ringing, its night hours for the cell phones
// and whether a call may be forked to them.
#include <gtest/gtest.h>
#include <string.h>

#include "../calls/routing_fixture.h"
#include "voice/extension_ringing.h"

namespace {

using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Adds cell phone rows to the base fixture. The tests write the extension's and the domain's
// settings as text and compare what the ringing functions make of them, including text that is no
// usable number.
class ringing_test : public routing_fixture::routing_test_base {
protected:
    int add_cell(int user, const char* number) {
        int r = cells.create_row(false);
        cells.set(r, str("user"), dec(user), false, false);
        cells.set(r, str("number"), str(number), false, false);
        return r;
    }
};

TEST_F(ringing_test, timeouts_by_extension_domain_and_default) {
    struct {
        const char* mb_enable;
        const char* ext_value;
        const char* domain_value;
        // 20 is the delay when neither the extension nor the domain has a usable value. With "-5"
        // at the extension and "30" at the domain the result is 30, while "0" is a real delay and
        // is not replaced by the domain's 30.
        int mailbox;
        int ring;
    } cases[] = {
        {"", "", "", 20, 20},
        {"", "7", "9", 7, 7},
        {"", "", "9", 9, 9},
        {"true", "abc", "xyz", 20, 20},
        {"", "-5", "30", 30, 30},          // a negative delay is no delay
        {"", "0", "30", 0, 0},
        {"", "99999999999", "", 20, 20},   // too long for a delay
        {"false", "7", "9", 100000, 7},    // mailbox off: never, whatever the cells say
        {"false", "", "", 100000, 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.mb_enable) + "/" + c.ext_value + "/" + c.domain_value);
        set_ext(a202, "mb_enable", c.mb_enable);
        // The mailbox and the ring delay get the same text, so one table checks both. Their
        // results differ only where the mailbox is switched off, which the ring delay ignores.
        set_ext(a202, "mb_timeout", c.ext_value);
        set_ext(a202, "cfn_timeout", c.ext_value);
        domains.set(d, str("mb_timeout"), str(c.domain_value), false, false);
        domains.set(d, str("cfn_timeout"), str(c.domain_value), false, false);
        EXPECT_EQ(extension_mailbox_timeout(a202), c.mailbox);
        EXPECT_EQ(extension_ring_timeout(a202), c.ring);
        // Only the text "false" switches the mailbox off. An empty cell counts as on.
        EXPECT_EQ(mailbox_enabled(a202), strcmp(c.mb_enable, "false") != 0);
    }
}

TEST_F(ringing_test, night_by_flag_hours_or_always) {
    int flag = add_account(d, "70", "srvflags");
    struct {
        // Two values are markers for the loop: "flag" becomes the account id of the flag created
        // above, and "specify-none" becomes "specify" with empty hours. The others are stored as
        // they stand.
        const char* cell_night;
        const char* flag_state;
        bool night;
    } cases[] = {
        {"", "true", true},         {"whatever", "true", true},
        {"flag", "false", true},    {"flag", "true", false},
        {"flag", "", false},        // only a flag state of "false" is night
        {"specify", "true", true},  // within the office hours (all day, every day)
        {"specify-none", "true", false},  // no hours at all: outside
        {"99999", "true", true},    // no such flag: "false"
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cell_night);
        srvflags.set(record_of(flag), str("state"), str(c.flag_state), false, false);
        // All seven days are written in each pass, so the result does not depend on the weekday
        // the test runs on and no hours are left over from the "specify" case.
        for (const char* day : {"hours_sun", "hours_mon", "hours_tue", "hours_wed", "hours_thu", "hours_fri", "hours_sat"})
            set_ext(a202, day, strcmp(c.cell_night, "specify") ? "" : "0:00-23:59");
        if (!strcmp(c.cell_night, "specify-none")) {
            set_ext(a202, "cell_night", "specify");
            EXPECT_EQ(extension_is_night(a202), c.night);
            continue;
        }
        set_ext(a202, "cell_night", strcmp(c.cell_night, "flag") ? c.cell_night : S(dec(flag)).c_str());
        EXPECT_EQ(extension_is_night(a202), c.night);
    }
}

TEST_F(ringing_test, forking_needs_cells_time_and_a_foreign_caller) {
    const char* own = "Attendant: No forking to the cell phone because call comes from that number";
    int c1 = add_cell(a202, "+19785550111");
    int c2 = add_cell(a202, "+19785550112");
    add_cell(a203, "+19785550113");
    struct {
        const char* from;
        // The setting has to be present, but need not be a number: "0" and "abc" allow forking and
        // an empty text refuses it.
        const char* cell_time;
        bool allowed;
        bool logged;
    } cases[] = {
        {"<sip:201@pbx.example>", "5", true, false},
        {"<sip:201@pbx.example>", "", false, false},
        {"<sip:9785550111@pbx.example>", "0", false, true},  // the callee's own cell phone
        {"<sip:9785550113@pbx.example>", "0", true, false},  // another account's cell
        {"<sip:pbx.example>", "abc", true, false},           // no number: forking by the hours
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        cobjs.set(call, str("from"), str(c.from), false, false);
        set_ext(a202, "cell_time", c.cell_time);
        // New output variables for each case, so what is compared below was filled in by this call
        // alone.
        std::vector<int> rows;
        str time;
        facility_log log(LOG_APP, 7);
        // In the third case 9785550111 from the caller corresponds to the stored +19785550111 of
        // 202 itself, and ringing that phone would call the caller back. The same kind of number
        // at 203 does not stand in the way.
        EXPECT_EQ(fork_to_cell_allowed(call, d, a202, rows, time), c.allowed);
        EXPECT_EQ(log.count(own), c.logged ? 1 : 0);
        // The rows and the time are handed back even when the answer is no. The rows are both
        // phones of 202 in the order they were created, without 203's, and the time is the
        // unchanged text of the setting.
        EXPECT_EQ(rows, (std::vector<int>{c1, c2}));
        EXPECT_EQ(S(time), c.cell_time);
    }
    std::vector<int> rows;
    str time;
    // "cell_time" of 201 was not set either, but the empty list shows by itself that the phones of
    // 202 and 203 are not handed to another account.
    EXPECT_FALSE(fork_to_cell_allowed(call, d, a201, rows, time));  // no cells at all
    EXPECT_TRUE(rows.empty());
}

}  // namespace
