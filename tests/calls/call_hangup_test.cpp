// Hang-up, termination and removal: the end of a two-party call, the type
// reactions, listeners, the counters of finished calls, DialogEND and the
// adoption of a leg. What leg_end tells the clients is tests/cti's
// leg_end_reports_test.cpp.
#include <gtest/gtest.h>

#include "calls/coline_release.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "hangup_fixture.h"
#include "link/dialog_events.h"

using namespace hangup_fixture;

namespace {

class hangup_test : public hangup_test_base {};

// The SetDialogState commands sent to one leg.
std::vector<std::map<std::string, std::string>> states_of(const std::vector<std::string>& out, const char* id) {
    std::vector<std::map<std::string, std::string>> found;
    for (auto& s : commands(out, "SetDialogState"))
        if (s["CallID"] == id) found.push_back(s);
    return found;
}

TEST_F(hangup_test, unknown_leg_is_logged_and_changes_nothing) {
    for (const char* id : {"77", ""}) {
        facility_log log(LOG_SIP, 8);
        hang_up(id);
        EXPECT_EQ(log.count(std::string("Hangup: Call ") + id + " not found"), 1) << id;
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(legs.row_count(), 2);
        EXPECT_EQ(cobjs.row_count(), 1);
    }
}

// A's BYE ends B with 486; A's row goes at once, B's with its own
// DialogHangup, which brings no second command; the call object goes last.
TEST_F(hangup_test, caller_bye_ends_callee_and_the_call_goes_with_the_last_leg) {
    int connected_before = finished_calls_connected;
    hang_up("5");
    auto states = states_of(sent(), "9");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "486");
    EXPECT_EQ(states[0]["StateReason"], "Busy Here");
    EXPECT_FALSE(legs.has_row(primary));
    EXPECT_EQ(cell(legs, callee, "state"), "terminated");
    EXPECT_TRUE(cobjs.has_row(call));

    hang_up("9");
    EXPECT_TRUE(commands(sent(), "SetDialogState").empty());
    EXPECT_EQ(legs.row_count(), 0);
    EXPECT_FALSE(cobjs.has_row(call));
    EXPECT_EQ(finished_calls_connected, connected_before + 1);
    // A second DialogHangup of the same leg finds nothing.
    facility_log log(LOG_SIP, 8);
    hang_up("9");
    EXPECT_EQ(log.count("Hangup: Call 9 not found"), 1);
}

// The reaction by the call's type of a leg that hung up by itself; the
// other leg shows whether the whole call was ended.
struct type_case {
    const char* type;
    bool primary_hangs_up;
    bool other_leg_ended;
};

TEST_F(hangup_test, type_of_the_call_decides_what_a_hang_up_ends) {
    const type_case cases[] = {
        {"", true, true},           {"starcode", false, true}, {"attendant", true, true},
        {"attendant", false, true}, {"orbit", true, false},    {"mailbox", true, false},
        {"hunt", true, true},       {"hunt", false, true},     {"conference", true, false},
        {"extcall", true, true},
    };
    for (const type_case& c : cases) {
        int call2 = add_call(c.type, "connected");
        // An attendant keeps its own state of the call beside the call state.
        cobjs.set(call2, str("is"), str("connected"), false, false);
        int p = add_leg(call2, "21", a201, true);
        cobjs.set(call2, str("leg"), dec(p), false, false);
        int other = add_leg(call2, "22", a202, true);
        sent();
        hang_up(c.primary_hangs_up ? "21" : "22");
        int survivor = c.primary_hangs_up ? other : p;
        EXPECT_EQ(cell(legs, survivor, "state") == "terminated", c.other_leg_ended) << c.type;
        EXPECT_EQ(states_of(sent(), c.primary_hangs_up ? "22" : "21").size(), c.other_leg_ended ? 1u : 0u) << c.type;
        legs.delete_row(survivor);
        cobjs.delete_row(call2);
    }
}

TEST_F(hangup_test, listening_leg_stops_its_feed_and_listened_leg_ends_the_listeners) {
    int spy_call = add_call("", "connected");
    int spy = add_leg(spy_call, "31", a203, true);
    legs.set(spy, str("tap"), str("listen"), false, false);
    legs.set(spy, str("listener"), dec(callee), false, false);
    sent();
    hang_up("31");
    auto out = sent();
    auto listeners = commands(out, "SetListener");
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0]["CallID"], "9");
    EXPECT_EQ(listeners[0]["Sub"], "31");
    EXPECT_EQ(cell(legs, callee, "state"), "connected");

    int spy2 = add_leg(spy_call = add_call("", "connected"), "32", a203, true);
    legs.set(spy2, str("tap"), str("listen"), false, false);
    legs.set(spy2, str("listener"), dec(callee), false, false);
    sent();
    hang_up("9");
    EXPECT_EQ(cell(legs, spy2, "state"), "terminated");
    EXPECT_EQ(cell(legs, primary, "state"), "terminated");
}

TEST_F(hangup_test, avail_is_stamped_only_when_the_last_connected_leg_of_the_account_ends) {
    int second = add_leg(add_call("", "connected"), "41", a202, true);
    cobj_terminate(call, 486, c_busy);
    hang_up("9");
    EXPECT_EQ(S(get_extension_setting(a202, str("avail"))), "");
    int never = add_leg(add_call("", "alerting"), "42", a203, false);
    leg_end(legs.get(never, str("ref")).to_int(), never, str("cancel"), str());
    EXPECT_EQ(S(get_extension_setting(a203, str("avail"))), "");
    leg_end(legs.get(second, str("ref")).to_int(), second, str("bye"), str());
    std::string avail = S(get_extension_setting(a202, str("avail")));
    EXPECT_EQ(avail.size(), 16u);
    EXPECT_EQ(avail.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(hangup_test, unanswered_call_counts_as_unconnected_and_empty_call_goes_at_once) {
    int before = finished_calls_unconnected;
    int ringing = add_call("", "alerting");
    add_leg(ringing, "51", a203, false);
    hang_up("51");
    EXPECT_FALSE(cobjs.has_row(ringing));
    EXPECT_EQ(finished_calls_unconnected, before + 1);
    int empty = add_call("", "idle");
    cobj_terminate(empty, 486, c_busy);
    EXPECT_FALSE(cobjs.has_row(empty));
    EXPECT_EQ(finished_calls_unconnected, before + 2);
    // Terminating legs never removes a call object that has them.
    sent();
    cobj_terminate(call, 486, c_busy);
    cobj_terminate(call, 486, c_busy);
    EXPECT_EQ(commands(sent(), "SetDialogState").size(), 2u);
    EXPECT_TRUE(cobjs.has_row(call));
}

TEST_F(hangup_test, dialog_end_terminates_only_a_call_that_still_has_the_leg) {
    {
        facility_log log(LOG_SIP, 5);
        soap_dialog_end(str("<Call-ID>5</Call-ID>"));
        EXPECT_EQ(log.count("Terminating call 5"), 1);
        EXPECT_EQ(commands(sent(), "SetDialogState").size(), 2u);
    }
    hang_up("5");
    hang_up("9");
    facility_log log(LOG_SIP, 5);
    soap_dialog_end(str("<Call-ID>5</Call-ID>"));
    EXPECT_EQ(log.count("Terminating call"), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(hangup_test, co_line_of_an_ended_trunk_leg_is_freed) {
    int line = colines.create_row(false);
    colines.set(line, str("leg"), dec(callee), false, false);
    int other = colines.create_row(false);
    colines.set(other, str("leg"), str("999"), false, false);
    legs.set(callee, str("trunk"), str("3"), false, false);
    leg_end(call, callee, str("bye"), str());
    EXPECT_EQ(cell(colines, line, "leg"), "");
    EXPECT_EQ(cell(colines, other, "leg"), "999");
    coline_release_leg(12345);
}

// Pickup: the only leg of a star-code call is adopted into a ringing call;
// the star-code call goes, the ringing call becomes the picker's attendant
// call with the caller as primary leg.
TEST_F(hangup_test, adopted_leg_joins_the_call_and_its_old_call_object_goes) {
    cobjs.set(call, str("state"), str("alerting"), false, false);
    legs.set(callee, str("state"), str("alerting"), false, false);
    legs.set(callee, str("connect"), str(), false, false);
    int star = add_call("starcode", "connected");
    int picker = add_leg(star, "61", a203, true);
    sent();
    cobj_adopt_leg(call, picker, primary);
    auto out = sent();
    EXPECT_FALSE(cobjs.has_row(star));
    EXPECT_EQ(cell(legs, picker, "ref"), std::to_string(call));
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_EQ(cell(cobjs, call, "leg"), std::to_string(primary));
    EXPECT_EQ(cell(legs, callee, "state"), "terminated");
    auto cid = commands(out, "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0]["CallID"], "61");
    EXPECT_EQ(cid[0]["From"], "<sip:202@pbx.example>");
    EXPECT_EQ(cid[0]["Only"], "false");
    auto connect = commands(out, "ConnectCalls");
    ASSERT_GE(connect.size(), 1u);
    EXPECT_EQ(cell(legs, primary, "state"), "connected");
}

}  // namespace
