// SOAP ReferCallRequest: the first leg of the account is referred, names
// match exactly, and every outcome gets the same answer.
#include <gtest/gtest.h>

#include <string>

#include "cti/soap_requests.h"
#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

TEST_F(cti_tables, refer_call_hands_the_first_leg_on_and_always_answers_alike) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    add_account(d, "41");
    for (const char* id : {"leg-one", "leg-two"}) {
        int leg = legs.create_row(false);
        legs.set(leg, str("ext"), dec(a), false, false);
        legs.set(leg, str("id"), str(id), false, false);
    }
    const std::string empty = answer_of("<sns:ReferCallResponse></sns:ReferCallResponse>");
    // Destination "" makes the transfer stop with its own log line, which
    // shows that the leg was handed on (and which one).
    const struct {
        const char* request;
        int handed_on;
    } cases[] = {
        {"<User>40@pbx.example</User><Destination></Destination>", 1},
        {"<x:User>40@pbx.example</x:User><Destination></Destination>", 1},
        {"<user>40@pbx.example</user><destination></destination>", 0},
        {"<User>41@pbx.example</User><Destination></Destination>", 0},
        {"<User>99@pbx.example</User><Destination>50</Destination>", 0},
        {"<User></User>", 0},
    };
    for (const auto& c : cases) {
        int before = log.count("REFER without target user: ");
        EXPECT_EQ(s(soap_api_refer_call(str(c.request))), empty) << c.request;
        EXPECT_EQ(log.count("REFER without target user: "), before + c.handed_on) << c.request;
        // A separate line, so the next one is not folded into a repeat.
        write_log(LOG_GENERAL, 0, str::from(std::string("after ") + c.request), str::null);
    }
    EXPECT_EQ(log.count("Refer: Call leg-two not found"), 0);
}

}  // namespace
