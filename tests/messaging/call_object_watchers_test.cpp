// The watchers of an account follow its call objects: a state change of a
// call of a service account and the CO line a leg takes reach them through
// the call objects' listeners.
#include <gtest/gtest.h>

#include "../calls/calls_fixture.h"
#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "config/table.h"
#include "messaging/account_events.h"

using namespace calls_test;

namespace {

class CallObjects : public calls_fixture {
protected:
    void SetUp() override {
        calls_fixture::SetUp();
        messaging_requests.clear();
    }
};

class CallQueries : public CallObjects {};

TEST_F(CallObjects, SetStateLogsAndNotifiesOnlyOnAChange) {
    int c = add_cobj(domain);
    cobjs.set(c, str("iu"), dec(bob), false, false);
    marked_log log(true);
    cobj_set_state(c, str("idle"));
    EXPECT_EQ(S(cobjs.get(c, str("state"))), "idle");
    EXPECT_EQ(S(cobjs.get(c, str("ss"))), "1700000000.123");
    EXPECT_EQ(log.count("Call state for call object " + std::to_string(c) + ": idle"), 1);
    EXPECT_EQ(lines(messaging_requests),
              std::vector<std::string>{"notify_account_watchers " + std::to_string(bob) + " 0"});

    // The same state again: nothing logged, nobody told, ss kept.
    clock_ms() += 5000;
    cobj_set_state(c, str("idle"));
    EXPECT_EQ(log.count("Call state for call object " + std::to_string(c) + ": idle"), 1);
    EXPECT_EQ(messaging_requests.size(), 1u);
    EXPECT_EQ(S(cobjs.get(c, str("ss"))), "1700000000.123");

    // ...but an empty ss is filled even then.
    cobjs.set(c, str("ss"), str(), false, false);
    cobj_set_state(c, str("idle"));
    EXPECT_EQ(S(cobjs.get(c, str("ss"))), "1700000005.123");
    EXPECT_EQ(messaging_requests.size(), 1u);

    cobj_set_state(c, str("connected"));
    EXPECT_EQ(log.count("Call state for call object " + std::to_string(c) + ": connected"), 1);
    EXPECT_EQ(messaging_requests.size(), 2u);
}

TEST_F(CallObjects, SetStateTellsNobodyWithoutAServiceAccount) {
    // Empty, 0, non-numeric and negative iu: no watchers to tell.
    for (const char* iu : {"", "0", "abc", "-3"}) {
        SCOPED_TRACE(iu);
        messaging_requests.clear();
        int c = add_cobj();
        cobjs.set(c, str("iu"), str(iu), false, false);
        cobj_set_state(c, str("alerting"));
        EXPECT_EQ(S(cobjs.get(c, str("state"))), "alerting");
        EXPECT_TRUE(messaging_requests.empty());
    }
}

TEST_F(CallQueries, ColineAssignLegTakesTheLine) {
    int account = add_account(domain, "co1", "colines");
    int line = record_of(account);
    colines.set(line, str("user"), dec(alice), false, false);
    colines.set(line, str("ts"), str("0011223344556677"), false, false);
    int c = add_cobj();
    int l = leg_create(false, str(), str("a@pbx"), str(), str(), c, false);
    coline_assign_leg(line, l);
    EXPECT_TRUE(colines.get(line, str("user")).empty());
    EXPECT_TRUE(colines.get(line, str("ts")).empty());
    EXPECT_EQ(S(colines.get(line, str("leg"))), std::to_string(l));
    EXPECT_EQ(colines.find(str("leg"), dec(l)), line);
    EXPECT_EQ(lines(messaging_requests),
              std::vector<std::string>{"notify_account_watchers " + std::to_string(account) + " 0"});

    // Line 0 or a missing line: no row is made, nobody is told.
    int rows = colines.row_count();
    messaging_requests.clear();
    coline_assign_leg(0, l);
    coline_assign_leg(line + 10, l);
    EXPECT_EQ(colines.row_count(), rows);
    EXPECT_TRUE(messaging_requests.empty());
}

}  // namespace
