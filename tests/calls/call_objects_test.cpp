// Leg creation, call-object states and the small queries on the two
// run-time tables.
#include <gtest/gtest.h>

#include "calls/call_objects.h"
#include "calls_fixture.h"
#include "config/table.h"
#include "sipserver/usage_stats.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

using namespace calls_test;

namespace {

class CallObjects : public calls_fixture {};

}  // namespace

TEST_F(CallObjects, LegCreateFillsItsColumns) {
    int c = add_cobj(domain);
    clock_ms() = 5007;
    int l = leg_create(true, str("17"), str("a84b4c76e66710@host"), str("\"A\" <sip:41@pbx.example>"),
                       str("<sip:42@pbx.example>"), c, true);
    ASSERT_GT(l, 0);
    EXPECT_EQ(S(legs.get(l, str("id"))), "17");
    EXPECT_EQ(S(legs.get(l, str("cid"))), "a84b4c76e66710@host");
    EXPECT_EQ(S(legs.get(l, str("ref"))), std::to_string(c));
    EXPECT_EQ(S(legs.get(l, str("sec"))), "true");
    EXPECT_EQ(S(legs.get(l, str("inbound"))), "true");
    EXPECT_EQ(S(legs.get(l, str("from"))), "\"A\" <sip:41@pbx.example>");
    EXPECT_EQ(S(legs.get(l, str("to"))), "<sip:42@pbx.example>");
    EXPECT_EQ(S(legs.get(l, str("start"))), "5.7");
    EXPECT_TRUE(legs.get(l, str("state")).empty());

    // Not secure: sec stays empty, never "false"; outbound is "false".
    int m = leg_create(false, str(), str("0badf00d@pbx"), str(), str(), c, false);
    EXPECT_GT(m, l);
    EXPECT_TRUE(legs.get(m, str("sec")).empty());
    EXPECT_EQ(S(legs.get(m, str("inbound"))), "false");
    // Through the indexes.
    EXPECT_EQ(legs.find(str("cid"), str("0badf00d@pbx")), m);
    EXPECT_EQ(legs.select(str("ref"), dec(c), 2147483647, 0, false), (std::vector<int32_t>{l, m}));
}

TEST_F(CallObjects, LegCreateRecordsTheUsageOfCallsAndLegs) {
    trunk_usages.clear();
    int c1 = add_cobj(), c2 = add_cobj();
    leg_create(true, str("1"), str("x@h"), str(), str(), c1, false);
    leg_create(true, str("2"), str("y@h"), str(), str(), c2, false);
    leg_create(false, str(), str("z@pbx"), str(), str(), c2, false);
    ASSERT_EQ(trunk_usages.count(str()), 1u);
    // The highest counts seen: two call objects, three legs.
    const trunk_usage& u = trunk_usages[str()];
    int b = u.bucket;
    ASSERT_TRUE(b >= 0 && b < 240);
    EXPECT_EQ(u.first[b], 2);
    EXPECT_EQ(u.second[b], 3);
}

TEST_F(CallObjects, RowZeroAndMissingRowsCreateNothing) {
    int c = add_cobj();
    cobjs.delete_row(c);
    int before = cobjs.row_count();
    cobj_set_state(0, str("idle"));
    cobj_set_state(c, str("idle"));
    cobj_set_state(-1, str("idle"));
    EXPECT_EQ(cobjs.row_count(), before);
    EXPECT_FALSE(cobjs.has_row(c));
    EXPECT_EQ(cobj_primary_leg(0), 0);
    EXPECT_EQ(cobj_primary_leg(c), 0);
    EXPECT_EQ(cobj_other_leg(0, 0), 0);
    EXPECT_EQ(cobj_other_leg(c, 0), 0);
}

TEST_F(CallObjects, PrimaryAndOtherLeg) {
    int c = add_cobj();
    int a = leg_create(true, str("1"), str("a@h"), str(), str(), c, false);
    cobjs.set(c, str("leg"), dec(a), false, false);
    EXPECT_EQ(cobj_primary_leg(c), a);
    // Only the given leg: none other.
    EXPECT_EQ(cobj_other_leg(c, a), 0);
    EXPECT_EQ(cobj_other_leg(c, 0), 0);

    int other_call = add_cobj();
    int x = leg_create(false, str(), str("x@pbx"), str(), str(), other_call, false);
    int b = leg_create(false, str(), str("b@pbx"), str(), str(), c, false);
    int d = leg_create(false, str(), str("d@pbx"), str(), str(), c, false);
    EXPECT_EQ(cobj_other_leg(c, 0), b);      // leg 0: skips the primary
    EXPECT_EQ(cobj_other_leg(c, a), b);
    EXPECT_EQ(cobj_other_leg(c, b), a);
    EXPECT_EQ(cobj_other_leg(other_call, x), 0);

    // A leg moved over from another call joins the index last, yet the
    // lowest row id still comes first.
    legs.set(x, str("ref"), dec(c), false, false);
    EXPECT_EQ(cobj_other_leg(c, a), x);
    EXPECT_EQ(cobj_other_leg(c, x), a);
    (void)d;

    // An empty or non-numeric primary leg reads as 0.
    cobjs.set(c, str("leg"), str("abc"), false, false);
    EXPECT_EQ(cobj_primary_leg(c), 0);
}

TEST_F(CallObjects, OtherLegIsTheForkThatAnswered) {
    // A call forked to three registrations: the third answered, the first
    // two were ended but their rows wait for their hang-up.
    int c = add_cobj();
    int caller = leg_create(true, str("1"), str("a@h"), str(), str(), c, false);
    cobjs.set(c, str("leg"), dec(caller), false, false);
    int lost1 = leg_create(false, str("2"), str("f1@pbx"), str(), str(), c, false);
    int lost2 = leg_create(false, str("3"), str("f2@pbx"), str(), str(), c, false);
    int answered = leg_create(false, str("4"), str("f3@pbx"), str(), str(), c, false);
    EXPECT_EQ(cobj_other_leg(c, caller), lost1);  // still ringing: the first fork
    legs.set(lost1, str("state"), str("terminated"), false, false);
    legs.set(lost2, str("state"), str("terminated"), false, false);
    legs.set(answered, str("state"), str("connected"), false, false);
    EXPECT_EQ(cobj_other_leg(c, caller), answered);
    EXPECT_EQ(cobj_other_leg(c, 0), answered);
    EXPECT_EQ(cobj_other_leg(c, answered), caller);
    // Only ended legs left besides the given one: the first of them.
    legs.set(caller, str("state"), str("terminated"), false, false);
    EXPECT_EQ(cobj_other_leg(c, answered), caller);
}

TEST_F(CallObjects, ConnectedStates) {
    struct {
        const char* state;
        bool connected;
    } cases[] = {{"connected", true}, {"holding", true}, {"onhold", true},     {"alerting", false},
                 {"ringback", false}, {"idle", false},   {"terminated", false}, {"", false},
                 {"Connected", false}};
    for (auto& k : cases) EXPECT_EQ(is_connected_state(str(k.state)), k.connected) << k.state;
}

TEST_F(CallObjects, UpdateCidGivesTheLegItsNumber) {
    int c = add_cobj();
    int a = leg_create(false, str(), str("1234abcd@pbx"), str(), str(), c, false);
    int b = leg_create(false, str(), str("5678abcd@pbx"), str(), str(), c, false);
    cobj_update_cid(str("1234abcd@pbx"), str("33"));
    EXPECT_EQ(S(legs.get(a, str("id"))), "33");
    EXPECT_EQ(legs.find(str("id"), str("33")), a);
    EXPECT_TRUE(legs.get(b, str("id")).empty());
    // Unknown Old, empty Old, empty New: nothing changes, nothing is made.
    int rows = legs.row_count();
    cobj_update_cid(str("nobody@pbx"), str("34"));
    cobj_update_cid(str(), str("35"));
    cobj_update_cid(str("1234abcd@pbx"), str());
    EXPECT_EQ(S(legs.get(a, str("id"))), "33");
    EXPECT_EQ(legs.row_count(), rows);
    EXPECT_EQ(legs.find(str("id"), str("34")), 0);
    EXPECT_EQ(legs.find(str("id"), str("35")), 0);
}

TEST_F(CallObjects, UpdateCidThroughTheLinkEvent) {
    int c = add_cobj();
    int a = leg_create(false, str(), str("9f00aa01@pbx"), str(), str(), c, false);
    auto post = [](const char* body) { dispatch_ctrl_soap(make_ctrl_envelope(str(body))); };
    post("<sns:UpdateCID><Old>9f00aa01@pbx</Old><New></New></sns:UpdateCID>");
    EXPECT_TRUE(legs.get(a, str("id")).empty());
    post("<sns:UpdateCID><Old>9f00aa01@pbx</Old><New>1041</New></sns:UpdateCID>");
    EXPECT_EQ(S(legs.get(a, str("id"))), "1041");
    EXPECT_EQ(legs.find(str("id"), str("1041")), a);
    // An Old that no leg has: nothing changes, no row is made.
    int rows = legs.row_count();
    post("<sns:UpdateCID><Old>nobody</Old><New>7</New></sns:UpdateCID>");
    EXPECT_EQ(S(legs.get(a, str("id"))), "1041");
    EXPECT_EQ(legs.row_count(), rows);
}
