// Ringing an extension on every registered device: a leg and a start per
// registration, and one announcement to the extension's watchers through
// the call objects' listeners (none when there is nothing to ring).
#include <gtest/gtest.h>

#include <set>

#include "../calls/routing_fixture.h"
#include "calls/registration_ringing.h"
#include "messaging/account_events.h"
#include "messaging_notes.h"

using namespace routing_fixture;

namespace {

// Rings one extension through cobj_ring_registrations and compares its results: the leg rows it
// returns, the StartDialog commands it queues and the announcement it notes for the watchers. The
// ring helper fixes the arguments that do not vary, so a test chooses just the registrations and
// the two addresses. The call, its primary leg and the extension come from the routing fixture,
// whose SetUp has to run first.
class ringing_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        // Emptied after the base SetUp, so notes made while the fixture was being built are not
        // counted.
        messaging_requests.clear();
    }
    std::vector<int> ring(const std::vector<int>& regs, const char* from, const char* to) {
        return cobj_ring_registrations(regs, call, primary, str(from), str(to), 0, a202, false, str("<x>;info=a"),
                                       str("pic1"), true);
    }
};

TEST_F(ringing_test, a_leg_and_a_start_per_registration) {
    set_ext(a202, "codecs", "pcmu g722");
    set_ext(a202, "password", "s3cret");
    // Set on the call object; the new legs are expected to show the same type.
    cobjs.set(call, str("type"), str("attendant"), false, false);
    // Created in the order c, a, b, so that ordering by row and ordering by call id give different
    // results.
    int r3 = add_registration(a202, "sip:202@192.0.2.13", "reg-c");
    int r1 = add_registration(a202, "sip:202@192.0.2.11", "reg-a");
    int r2 = add_registration(a202, "sip:202@192.0.2.12", "reg-b");
    std::vector<int> made = ring({r3, r1, r2}, "\"Al\" <sip:201@pbx.example>;tag=a1", "<sip:202@pbx.example>");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_LT(made[0], made[1]);
    std::vector<std::string> out = sent();
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 3u);
    std::set<std::string> ids;
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ids.insert(starts[i]["CallID"]);
        // The returned legs and the queued commands run in the same order, so index i names the
        // same device in both.
        EXPECT_EQ(starts[i]["CallID"], S(legs.get(made[i], str("cid"))));
        EXPECT_EQ(starts[i]["OtherSide"], "5");
        EXPECT_EQ(starts[i]["From"], "\"Al\" <sip:201@pbx.example>;tag=a1");
        EXPECT_EQ(starts[i]["To"], "<sip:202@pbx.example>");
        EXPECT_EQ(starts[i]["Username"], "202");
        EXPECT_EQ(starts[i]["Password"], "s3cret");
        EXPECT_EQ(starts[i]["Codec"], "pcmu g722");
        EXPECT_EQ(starts[i]["CodecLock"], "false");
        EXPECT_EQ(starts[i]["AlertInfo"], "<x>;info=a");
        EXPECT_EQ(starts[i]["Picture"], "pic1");
        EXPECT_EQ(starts[i]["AnalyseDTMF"], "true");
        // Asked with count, since operator[] would insert an empty value and hide whether the
        // element was present.
        EXPECT_EQ(starts[i].count("Identity"), 0u);
        EXPECT_EQ(S(legs.get(made[i], str("ext"))), S(dec(a202)));
        EXPECT_EQ(S(legs.get(made[i], str("pic"))), "pic1");
        EXPECT_EQ(S(legs.get(made[i], str("type"))), "attendant");
        EXPECT_EQ(S(legs.get(made[i], str("inbound"))), "false");
        EXPECT_EQ(S(legs.get(made[i], str("id"))), "");
        EXPECT_EQ(legs.get(made[i], str("ref")).to_int(), call);
    }
    EXPECT_EQ(ids.size(), 3u);
    // Ascending registration order: r3 was created first.
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.13");
    EXPECT_EQ(starts[0]["Registration"], "reg-c");
    EXPECT_EQ(starts[1]["Registration"], "reg-a");
    EXPECT_EQ(starts[2]["Registration"], "reg-b");
    // One note for three devices: the announcement belongs to the extension, not to each leg.
    EXPECT_EQ(count_notes("notify_account_watchers " + S(dec(a202)) + " 0"), 1);
}

TEST_F(ringing_test, no_registration_sends_nothing) {
    EXPECT_TRUE(ring({}, "<sip:201@pbx.example>", "<sip:202@pbx.example>").empty());
    EXPECT_TRUE(sent().empty());
    // The remaining row is a leg that existed before the ring.
    EXPECT_EQ(legs.row_count(), 1);
    EXPECT_TRUE(messaging_requests.empty());
}

}  // namespace
