// The sweep of expired legs: the limit from max_call_duration, the dump
// file (28 CR LF lines, mode 0600), the log line and the removal of the leg
// and its call object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "calls/expired_calls.h"
#include "hangup_fixture.h"

using namespace hangup_fixture;

namespace {

// Ages legs against a fixed clock, runs the sweep and checks which legs and calls remain and what
// was written to disk. started_ago moves the start of a leg into the past, and the tests then call
// remove_expired_legs, or end some call and let that trigger the sweep. The dump files are read
// back from the working directory under a name built from the leg id, so the id must be known
// before the row is gone.
class expired_test : public hangup_test_base {
protected:
    // Sets the leg's start that many seconds before the fixed clock.
    void started_ago(int leg, int seconds) {
        // The clock counts milliseconds. The cast comes before the multiplication so that the
        // product is formed in 64 bits.
        legs.set(leg, str("start"), timestamp(calls_now() - (uint64_t)seconds * 1000).to_text(), false, false);
    }
    static uint64_t calls_now() { return timestamp::now().value; }
    // Binary mode keeps CR LF as written. A file that cannot be opened yields an empty string, so
    // a check for non-empty text also proves that the file exists.
    static std::string file(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

struct limit_case {
    const char* setting;
    int age_kept;
    int age_removed;
};

TEST_F(expired_test, limit_is_the_duration_plus_ten_minutes_or_eight_hours) {
    // Each age lies one second to either side of the limit. 3600 plus 600 gives 4200 seconds, so
    // 4199 stays and 4201 goes; empty, zero, negative and non-numeric settings fall back to 28800.
    const limit_case cases[] = {
        {"3600", 4199, 4201}, {"", 28799, 28801}, {"0", 28799, 28801}, {"-5", 28799, 28801}, {"soon", 28799, 28801},
    };
    for (const limit_case& c : cases) {
        set_setting(s_max_call_duration, str(c.setting), false);
        // The two legs belong to separate calls, so the removal of the expired one with its call
        // cannot take the other along.
        int kept = add_leg(add_call("", "connected"), "71", a203, true);
        int gone = add_leg(add_call("", "connected"), "72", a203, true);
        started_ago(kept, c.age_kept);
        started_ago(gone, c.age_removed);
        remove_expired_legs();
        EXPECT_TRUE(legs.has_row(kept)) << c.setting;
        EXPECT_FALSE(legs.has_row(gone)) << c.setting;
        legs.delete_row(kept);
    }
}

TEST_F(expired_test, dump_holds_28_lines_in_order_and_is_private) {
    set_setting(s_max_call_duration, str("60"), false);
    legs.set(callee, str("digits"), str("1234#"), false, false);
    legs.set(callee, str("tapi"), str("t9"), false, false);
    legs.set(callee, str("stat"), str("not dumped"), false, false);
    // The limit here is 60 plus 600, that is 660 seconds, so 700 is just past it.
    started_ago(callee, 700);
    // Taken before the sweep, because the row it is built from is deleted by it.
    std::string expected = expired_leg_dump(callee).to_string();
    facility_log log(LOG_GENERAL, 0);
    remove_expired_legs();
    EXPECT_EQ(log.count("Removing expired call"), 1);
    std::string name = "expired-" + std::to_string(callee) + ".txt";
    std::string text = file(name);
    EXPECT_EQ(text, expected);
    const char* labels[] = {"reference", "call_id", "extension", "trunk", "registration", "inbound", "from",
                            "to", "state", "start", "connect", "dtmf_digits", "dtmf_stamp", "connect_symbol",
                            "charge_user", "charge_remote_party", "charge_price", "charge_duration",
                            "charge_cost", "secure", "codec", "tap", "listener", "source", "rec", "picture",
                            "dp_prio", "tapi"};
    // Walks the text line by line: every line must end in CR LF and start with the next label. The
    // position must finally equal the size, which rules out anything after the last label.
    size_t p = 0;
    for (const char* label : labels) {
        size_t end = text.find("\r\n", p);
        ASSERT_NE(end, std::string::npos) << label;
        std::string line = text.substr(p, end - p);
        EXPECT_EQ(line.substr(0, line.find(':')), label);
        p = end + 2;
    }
    EXPECT_EQ(p, text.size());
    EXPECT_NE(text.find("dtmf_digits: 1234#\r\n"), std::string::npos);
    EXPECT_NE(text.find("reference: " + std::to_string(call) + "\r\n"), std::string::npos);
    // The final line is ten characters long, counting its CR LF.
    EXPECT_EQ(text.substr(text.size() - 10), "tapi: t9\r\n");
    EXPECT_EQ(text.find("not dumped"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Both legs of one call expire: two dumps, two records, one removal whose
// own sweep (inside the running one) does nothing.
TEST_F(expired_test, two_expired_legs_of_one_call_give_two_files_and_remove_the_call) {
    set_setting(s_max_call_duration, str("60"), false);
    started_ago(primary, 1000);
    started_ago(callee, 1000);
    int fresh = add_leg(add_call("", "connected"), "81", a203, true);
    started_ago(fresh, 10);
    // Counted beforehand, since the test needs the increase: one record for each expired leg,
    // although both share one call.
    size_t records = (size_t)cdre.row_count();
    remove_expired_legs();
    EXPECT_FALSE(cobjs.has_row(call));
    EXPECT_TRUE(legs.has_row(fresh));
    EXPECT_FALSE(file("expired-" + std::to_string(primary) + ".txt").empty());
    EXPECT_FALSE(file("expired-" + std::to_string(callee) + ".txt").empty());
    EXPECT_EQ((size_t)cdre.row_count(), records + 2);
}

TEST_F(expired_test, leg_without_start_stays_and_a_leg_of_a_gone_call_goes) {
    set_setting(s_max_call_duration, str("60"), false);
    // Without a start no age can be worked out, so the leg is left alone.
    legs.set(primary, str("start"), str(), false, false);
    int orphan = add_leg(add_call("", "connected"), "91", a203, true);
    // Deleting the call row first leaves a leg whose reference leads nowhere; the sweep must still
    // remove it.
    cobjs.delete_row(legs.get(orphan, str("ref")).to_int());
    started_ago(orphan, 5000);
    remove_expired_legs();
    EXPECT_TRUE(legs.has_row(primary));
    EXPECT_FALSE(legs.has_row(orphan));
}

// Every removal of a call object sweeps.
TEST_F(expired_test, removal_of_any_call_sweeps_the_legs) {
    set_setting(s_max_call_duration, str("60"), false);
    started_ago(callee, 5000);
    // This call has nothing to do with the expired leg, so the leg can disappear only through the
    // sweep that its removal sets off.
    int other = add_call("", "idle");
    cobj_terminate(other, 486, c_busy);
    EXPECT_FALSE(legs.has_row(callee));
}

}  // namespace
