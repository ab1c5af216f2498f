// Ringing an extension on every registered device, and whether an
// extension takes one more call.
#include <gtest/gtest.h>

#include <set>

#include "calls/extension_capacity.h"
#include "calls/registration_ringing.h"
#include "link/link_dispatch.h"
#include "media/call_port.h"
#include "routing_fixture.h"

using namespace routing_fixture;

namespace {

class ringing_test : public routing_test_base {
protected:
    std::vector<int> ring(const std::vector<int>& regs, const char* from, const char* to) {
        return cobj_ring_registrations(regs, call, primary, str(from), str(to), 0, a202, false, str("<x>;info=a"),
                                       str("pic1"), true);
    }
};

TEST_F(ringing_test, numbers_go_out_in_local_form_and_codec_lock_is_read) {
    set_setting(s_codec_lock, str("true"), false);
    int r = add_registration(a202, "sip:202@192.0.2.11", "reg-a");
    ring({r}, "<sip:+19785550100@pbx.example>", "<sip:202@pbx.example>");
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["From"].find("+1978"), std::string::npos) << starts[0]["From"];
    EXPECT_NE(starts[0]["From"].find("5550100@pbx.example"), std::string::npos) << starts[0]["From"];
    EXPECT_EQ(starts[0]["To"], "<sip:202@pbx.example>");
    EXPECT_EQ(starts[0]["CodecLock"], "true");
}

TEST_F(ringing_test, registration_of_a_deleted_account_has_no_credentials) {
    int r = add_registration(a202, "sip:202@192.0.2.11", "reg-a", 0);
    int gone = add_registration(a202, "sip:202@192.0.2.12", "reg-b", 9999);
    ring({r, gone, 4242}, "<sip:201@pbx.example>", "<sip:202@pbx.example>");
    std::vector<std::string> out = sent();
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 2u);  // row 4242 does not exist
    for (auto& s : starts) {
        EXPECT_EQ(s.count("Username"), 0u);
        EXPECT_EQ(s.count("Password"), 0u);
    }
}

TEST_F(ringing_test, extension_can_take_call_table) {
    int other = cobjs.create_row(false);
    int third = cobjs.create_row(false);
    auto busy_leg = [&](int c) {
        int l = leg_create(false, str(), str("x@pbx"), str(), str(), c, false);
        legs.set(l, str("ext"), dec(a202), false, false);
        return l;
    };
    struct {
        const char* cw;
        const char* lines;
        int calls;  // call objects with legs of 202 (the second with two legs)
        bool respect_cw, idle_only, expect;
    } cases[] = {
        {"", "", 2, true, false, true},       {"false", "", 0, true, false, true},
        {"false", "", 1, true, false, false}, {"false", "5", 1, false, false, true},
        {"", "2", 1, true, false, true},      {"", "2", 2, true, false, false},
        {"", "3", 2, true, false, true},      {"", "3", 1, true, true, false},
        {"", "", 1, true, true, true},        {"", "0", 0, true, false, false},
        {"", "abc", 0, true, false, false},   {"", "-1", 0, true, false, false},
        {"true", "2", 1, true, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.cw) + "/" + c.lines + "/" + std::to_string(c.calls));
        legs.delete_rows(str("ext"), dec(a202));
        if (c.calls >= 1) busy_leg(other);
        if (c.calls >= 2) {
            busy_leg(third);
            busy_leg(third);
        }
        set_ext(a202, "cw", c.cw);
        set_ext(a202, "lines", c.lines);
        EXPECT_EQ(extension_can_take_call(a202, c.respect_cw, c.idle_only), c.expect);
    }
    EXPECT_TRUE(extension_can_take_call(0, true, true));
}

// Every leg of the server half is in use when the devices are rung: each
// StartDialog finds none. The call object learns it for each device and
// ends that branch; with none left it refuses the caller with 503, and
// once the caller's own leg has hung up nothing of the call is left.
class no_free_leg_test : public ringing_test, public ::testing::WithParamInterface<int> {};

TEST_P(no_free_leg_test, devices_that_get_no_leg_end_their_branches_and_the_call) {
    const int devices = GetParam();
    std::vector<int> regs;
    for (int i = 0; i < devices; i++) {
        std::string n = std::to_string(i);
        regs.push_back(add_registration(a202, ("sip:202@192.0.2.1" + n).c_str(), ("reg-" + n).c_str()));
    }
    std::vector<int> made = ring(regs, "<sip:201@pbx.example>", "<sip:202@pbx.example>");
    ASSERT_EQ(made.size(), (size_t)devices);
    for (call_port& leg : call_ports) leg.index = (int)(&leg - call_ports);
    // The server half runs the commands, the call objects the events, as
    // their drains do.
    for (const std::string& c : sent()) dispatch_srv_soap(B(c));
    for (call_port& leg : call_ports) leg.index = -1;
    for (const std::string& e : link_test::take_ctrl_queue()) dispatch_ctrl_soap(B(e));
    for (int row : made) EXPECT_FALSE(legs.has_row(row)) << row;
    int refusals = 0;
    for (auto& st : commands(sent(), "SetDialogState"))
        if (st["CallID"] == "5" && st["StateCode"] == "503") refusals++;
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(S(legs.get(primary, str("state"))), "terminated");
    // The caller's leg hangs up after its refusal: the call object goes.
    dispatch_ctrl_soap(soap_envelope(
        str("<sns:DialogHangup><Call-ID>5</Call-ID><Reason>reject</Reason><Report></Report></sns:DialogHangup>")));
    EXPECT_FALSE(legs.has_row(primary));
    EXPECT_FALSE(cobjs.has_row(call));
}

INSTANTIATE_TEST_SUITE_P(devices, no_free_leg_test, ::testing::Values(1, 2));

}  // namespace
