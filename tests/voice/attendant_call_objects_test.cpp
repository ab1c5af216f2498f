// The attendant as the handler of a call object's type: the answer and the
// callee's hang-up of an extension call, and the least-cost ringing of one
// registered device (progress, answer, failure and hang-up).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../calls/hangup_fixture.h"
#include "voice/attendant.h"

using namespace hangup_fixture;

namespace {

class attendant_hangup_test : public hangup_test_base {};
class attendant_ringing_test : public routing_test_base {};

// The SetDialogState commands sent to one leg.
std::vector<std::map<std::string, std::string>> states_of(const std::vector<std::string>& out, const char* id) {
    std::vector<std::map<std::string, std::string>> found;
    for (auto& s : commands(out, "SetDialogState"))
        if (s["CallID"] == id) found.push_back(s);
    return found;
}

// An extension's call answered through the attendant: the callee's own BYE
// ends the caller too.
TEST_F(attendant_hangup_test, callee_hang_up_ends_an_answered_attendant_call) {
    cobjs.set(call, str("type"), str("attendant"), false, false);
    cobjs.set(call, str("state"), str("alerting"), false, false);
    EXPECT_TRUE(attendant(call, 0).on_answer(str("9")));
    EXPECT_EQ(cell(cobjs, call, "state"), "connected");
    sent();
    hang_up("9");
    auto states = states_of(sent(), "5");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "486");
    EXPECT_FALSE(legs.has_row(callee));
}

TEST_F(attendant_ringing_test, least_attendant_progress_answer_failure_hangup) {
    int r = add_registration(a202, "sip:202@192.0.2.11", "reg-a");
    (void)r;
    attendant(call, 0).new_call(a202, false);
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["To"], "<sip:202@pbx.example>");
    std::vector<int> rung = legs.select(str("ext"), dec(a202), 10, 0, false);
    ASSERT_EQ(rung.size(), 1u);
    legs.set(rung[0], str("id"), str("31"), false, false);
    sent();
    attendant(call, 0).on_ringing(str("31"));
    EXPECT_EQ(col(call, "state"), "alerting");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "5");
    EXPECT_EQ(states[0]["StateCode"], "183");
    EXPECT_EQ(states[0]["PlayLoop"], "true");
    EXPECT_TRUE(attendant(call, 0).on_answer(str("31")));
    // The one device failing leaves the caller unanswered: the extension's
    // mailbox takes the call as unavailable.
    attendant(call, 0).on_forward_response(503, str("31"), str());
    EXPECT_EQ(col(call, "type"), "mailbox");
    EXPECT_NE(col(call, "diversion").find("reason=unavailable"), std::string::npos);
}

TEST_F(attendant_ringing_test, least_attendant_hangup_ends_with_486) {
    attendant(call, 0).on_hangup(false);
    EXPECT_TRUE(commands(sent(), "SetDialogState").empty());
    attendant(call, 0).on_hangup(true);
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "486");
}

}  // namespace
