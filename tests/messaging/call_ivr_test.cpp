// The handler type and service account of a call object, and the release
// of a seized CO line.
#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "calls/call_ivr.h"
#include "messaging/coline_unseize.h"

namespace {

// Sets up a domain with two accounts and an empty call object, then checks who is told when its
// service account changes or a line is released. The notifications arrive in messaging_requests,
// which the tests read through notes().
class call_ivr_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        messaging_requests.clear();
        d = add_domain("pbx.example");
        a = add_account(d, "201");
        b = add_account(d, "202");
        cobj = cobjs.create_row(false);
    }
    // Returns the recorded requests and empties the record, so a check sees just what came since
    // the last call.
    std::vector<std::string> notes() {
        std::vector<std::string> out;
        for (const str& s : messaging_requests) out.push_back(s.to_string());
        messaging_requests.clear();
        return out;
    }
    int d = 0, a = 0, b = 0, cobj = 0;
};

TEST_F(call_ivr_test, set_ivr_tells_old_and_new_account_on_a_change) {
    cobj_set_ivr(cobj, a, str("mailbox"));
    EXPECT_EQ(cobjs.get(cobj, str("iu")).to_string(), dec(a).to_string());
    EXPECT_EQ(cobjs.get(cobj, str("type")).to_string(), "mailbox");
    EXPECT_EQ(notes(), std::vector<std::string>{"notify_account_watchers " + dec(a).to_string() + " 0"});
    // Only the type changes here; the account stays the same, so nobody is told.
    cobj_set_ivr(cobj, a, str("starcode"));
    EXPECT_TRUE(notes().empty());
    cobj_set_ivr(cobj, b, str("hunt"));
    EXPECT_EQ(notes(), (std::vector<std::string>{"notify_account_watchers " + dec(a).to_string() + " 0",
                                                 "notify_account_watchers " + dec(b).to_string() + " 0"}));
    // Account 0 empties iu, and only the old account is left to tell.
    cobj_set_ivr(cobj, 0, str("attendant"));
    EXPECT_EQ(cobjs.get(cobj, str("iu")).to_string(), "");
    EXPECT_EQ(notes(), std::vector<std::string>{"notify_account_watchers " + dec(b).to_string() + " 0"});
    // A write to an unknown row must not create it.
    cobj_set_ivr(9999, a, str("x"));
    EXPECT_FALSE(cobjs.has_row(9999));
}

TEST_F(call_ivr_test, unseize_clears_the_line_and_tells_its_account) {
    int line = colines.create_row(false);
    colines.set(line, str("user"), dec(a), false, false);
    colines.set(line, str("ts"), str("00000000000003e8"), false, false);
    int account = add_account(d, "line1", "colines");
    // The id of a colines account holds the row of its line. The release tells this account, not
    // the one in the line's user column.
    users.set(account, str("id"), dec(line), false, false);
    coline_unseize(line);
    EXPECT_EQ(colines.get(line, str("user")).to_string(), "");
    EXPECT_EQ(colines.get(line, str("ts")).to_string(), "");
    EXPECT_EQ(notes(), std::vector<std::string>{"notify_account_watchers " + dec(account).to_string() + " 0"});
    coline_unseize(9999);
    EXPECT_TRUE(notes().empty());
}

}  // namespace
