// Calls the exchange places itself: the first leg rings a local account's
// registrations or dials a number; a start that cannot place it ends the
// call object busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "groups/group_handlers.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::set_ext;
using link_test::S;

class caller_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        cobjs.delete_row(call);
        legs.delete_row(primary);
        sent();
    }
    int placed(int account, const char* from, const char* to) {
        return caller::create(account, str(from), str(to));
    }
};

TEST_F(caller_test, create_keeps_the_parties_and_the_account) {
    int c = placed(a201, "<sip:201@pbx.example>", "\"W\" <sip:wakeup@pbx.example>");
    EXPECT_EQ(col(c, "type"), "caller");
    EXPECT_EQ(col(c, "from"), "<sip:201@pbx.example>");
    EXPECT_EQ(col(c, "to"), "\"W\" <sip:wakeup@pbx.example>");
    EXPECT_EQ(col(c, "state"), "idle");
    EXPECT_EQ(col(c, "i1"), S(dec(a201)));
    EXPECT_EQ(col(c, "domain"), S(dec(d)));
}

TEST_F(caller_test, local_accounts_are_rung_on_their_registrations) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202a");
    add_registration(a202, "sip:202@192.0.2.22", "reg-202b");
    struct row {
        const char* tag;
        bool auto_answer;
    } rows[] = {{"", false}, {"t9", true}};
    for (const row& r : rows) {
        int c = placed(a201, "<sip:201@pbx.example>", "\"Other\" <sip:203@pbx.example>");
        ASSERT_TRUE(caller(c, 0).start(str("202"), str(r.tag), r.auto_answer)) << r.tag;
        auto starts = commands(sent(), "StartDialog");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
        EXPECT_EQ(starts[1]["URI"], "sip:202@192.0.2.22");
        // The rung party sees the call coming from the other party.
        EXPECT_NE(starts[0]["From"].find("203@"), std::string::npos) << starts[0]["From"];
        EXPECT_NE(starts[0]["To"].find("201@"), std::string::npos) << starts[0]["To"];
        std::vector<int32_t> rung = legs.select(str("ref"), dec(c), 100, 0, false);
        ASSERT_EQ(rung.size(), 2u);
        for (int leg : rung) {
            EXPECT_EQ(S(legs.get(leg, str("inbound"))), "true");
            EXPECT_EQ(S(legs.get(leg, str("ext"))), S(dec(a202)));
            EXPECT_EQ(S(legs.get(leg, str("tapi"))), *r.tag ? S(dec(a201)) + " " + r.tag : std::string());
        }
    }
}

TEST_F(caller_test, starts_that_fail_end_the_call_busy) {
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    set_ext(a203, "lines", "1");
    int other = legs.create_row(false);
    legs.set(other, str("ext"), dec(a203), false, false);
    legs.set(other, str("ref"), str("777"), false, false);
    struct row {
        const char* destination;
        const char* why;
    } rows[] = {
        {"202", "no registration"},
        {"203", "no free line"},
        {"5551234", "no dial plan reaches the number"},
    };
    for (const row& r : rows) {
        int c = placed(a201, "<sip:201@pbx.example>", "<sip:x@pbx.example>");
        EXPECT_FALSE(caller(c, 0).start(str(r.destination), str(), false)) << r.why;
        EXPECT_TRUE(commands(sent(), "StartDialog").empty()) << r.why;
        // Through a starter the call object is ended at once.
        int d2 = placed(a201, "<sip:201@pbx.example>", "<sip:x@pbx.example>");
        caller(d2, 0).start_mwi(str(r.destination), 20);
        EXPECT_FALSE(cobjs.has_row(d2)) << r.why;
    }
}

}  // namespace
