// Relay links between legs: destination sets, single destinations and
// listeners with the media slots they hold, the remembered other side, and
// the choice between RTP pass-through and the media-aware mode.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "config/settings.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/rtp_send_hooks.h"

namespace {

// Drives the global `call_ports` table through link changes and checks three results: a leg's
// destination set, the slots claimed in other legs, and the pass-through flag. A link is stored on
// both ends: the sender keeps the number in `rtp_destinations`, the receiver a slot holding the
// sender's index and a kind, 0 for a destination and 1 for a listener. The table and the setting
// outlive a test, so both are put back before and after each one.
class RelayLinks : public ::testing::Test {
protected:
    void SetUp() override {
        set_setting_raw(s_allow_pass_through, str("true"));
        for (int i : legs) prepare(i);
    }
    void TearDown() override {
        set_setting_raw(s_allow_pass_through, str("true"));
        for (int i : legs) {
            call_ports[i].rtp_destinations.clear();
            call_ports[i].listeners.clear();
            call_ports[i].reset();
        }
    }
    static void prepare(int i) {
        call_port& leg = call_ports[i];
        leg.reset();
        leg.index = i;
        // The log lines counted below start with this id, as in "leg-3: RTP pass-through mode".
        leg.call_id = str::format("leg-%d", i);
        leg.passthrough = 0;
        for (media_slot& s : leg.media_slots) s.reset();
    }
    // The (source, kind) pairs of a leg's claimed slots.
    static std::vector<std::pair<int, int>> slots(int i) {
        std::vector<std::pair<int, int>> out;
        // A negative source marks a free slot. Pairs come out in slot order, so the comparisons
        // also fix which slot was claimed first.
        for (const media_slot& s : call_ports[i].media_slots)
            if (s.source >= 0) out.push_back({s.source, s.kind});
        return out;
    }
    // Tests should link only these legs; others are neither prepared nor cleaned up.
    static constexpr int legs[] = {3, 5, 7, 9, 11};
};

using pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST_F(RelayLinks, ConnectTwoLegs) {
    connect_call_ports(3, {7});
    connect_call_ports(7, {3});
    EXPECT_EQ(call_ports[3].rtp_destinations, std::set<int>{7});
    EXPECT_EQ(call_ports[7].rtp_destinations, std::set<int>{3});
    EXPECT_EQ(slots(3), (pairs{{7, 0}}));
    EXPECT_EQ(slots(7), (pairs{{3, 0}}));
    call_ports[3].update_passthrough_mode();
    call_ports[7].update_passthrough_mode();
    EXPECT_EQ(call_ports[3].passthrough, 1u);
    EXPECT_EQ(call_ports[7].passthrough, 1u);

    // A new set frees what the old one held and claims the new slots.
    connect_call_ports(3, {5, 9});
    EXPECT_EQ(slots(7), pairs{});
    EXPECT_EQ(slots(5), (pairs{{3, 0}}));
    EXPECT_EQ(slots(9), (pairs{{3, 0}}));
    EXPECT_EQ(call_ports[3].rtp_destinations, (std::set<int>{5, 9}));
}

TEST_F(RelayLinks, ABadNumberRefusesTheWholeSet) {
    test_support::marked_log log(true);
    connect_call_ports(3, {7});
    connect_call_ports(3, {5, 600});
    EXPECT_EQ(log.count("Attempt to send to port 600 failed"), 1);
    EXPECT_EQ(call_ports[3].rtp_destinations, std::set<int>{7});
    // Leg 5 is valid but gets no slot, so the numbers are checked before any link changes.
    EXPECT_EQ(slots(5), pairs{});
    EXPECT_EQ(slots(7), (pairs{{3, 0}}));
    connect_call_ports(3, {-1});
    EXPECT_EQ(log.count("Attempt to send to port -1 failed"), 1);
    EXPECT_EQ(call_ports[3].rtp_destinations, std::set<int>{7});
}

TEST_F(RelayLinks, SingleDestinationsAndAFullLeg) {
    call_port& a = call_ports[3];
    a.add_rtp_destination(7);
    // Adding the same destination again must not use up the second slot.
    a.add_rtp_destination(7);
    EXPECT_EQ(slots(7), (pairs{{3, 0}}));
    // Leg 7 has two sources already: the third link is recorded only in the set.
    call_ports[5].add_rtp_destination(7);
    call_ports[9].add_rtp_destination(7);
    EXPECT_EQ(slots(7), (pairs{{3, 0}, {5, 0}}));
    EXPECT_TRUE(call_ports[9].rtp_destinations.count(7));
    a.remove_rtp_destination(7);
    // The freed slot is not handed to leg 9, which stays linked only through its own set.
    EXPECT_EQ(slots(7), (pairs{{5, 0}}));
    EXPECT_FALSE(a.rtp_destinations.count(7));
    a.remove_rtp_destination(7);   // not linked: nothing
    // 512 is already out of range, as is any negative number; neither may enter the set.
    a.add_rtp_destination(512);
    a.add_rtp_destination(-3);
    EXPECT_TRUE(a.rtp_destinations.empty());
}

TEST_F(RelayLinks, ListenerTakesTheLegOutOfPassThrough) {
    test_support::marked_log log(true);
    connect_call_ports(3, {7});
    connect_call_ports(7, {3});
    call_ports[3].update_passthrough_mode();
    ASSERT_EQ(call_ports[3].passthrough, 1u);

    // Adding or removing a listener decides the mode by itself; no update call is needed here.
    call_ports[3].add_listener(9);
    EXPECT_EQ(slots(9), (pairs{{3, 1}}));
    EXPECT_EQ(call_ports[3].passthrough, 0u);
    EXPECT_EQ(log.count("leg-3: Media-aware pass-through mode"), 1);
    EXPECT_TRUE(rtp_batch_queued());

    call_ports[3].remove_listener(9);
    EXPECT_EQ(slots(9), pairs{});
    EXPECT_EQ(call_ports[3].passthrough, 1u);
    // The count is cumulative: one line from the first update, one from the listener's removal.
    EXPECT_EQ(log.count("leg-3: RTP pass-through mode"), 2);
    // Deciding again without a change logs nothing.
    call_ports[3].update_passthrough_mode();
    EXPECT_EQ(log.count("leg-3: RTP pass-through mode"), 2);
}

TEST_F(RelayLinks, WhoStaysMediaAware) {
    // Three-party relay.
    connect_call_ports(3, {5, 7});
    connect_call_ports(5, {3});
    call_ports[3].update_passthrough_mode();
    EXPECT_EQ(call_ports[3].passthrough, 0u);
    // One destination but two sources.
    connect_call_ports(7, {3});
    connect_call_ports(3, {5});
    connect_call_ports(9, {3});
    call_ports[3].update_passthrough_mode();
    // Legs 5, 7 and 9 all send to leg 3, but only two slots can be claimed.
    EXPECT_EQ(slots(3).size(), 2u);
    EXPECT_EQ(call_ports[3].passthrough, 0u);
    // On hold.
    call_ports[5].update_passthrough_mode();
    // Leg 5 now has leg 3 as its only destination and only source, so it qualifies until it is
    // held.
    EXPECT_EQ(call_ports[5].passthrough, 1u);
    call_ports[5].on_hold = 1;
    call_ports[5].update_passthrough_mode();
    EXPECT_EQ(call_ports[5].passthrough, 0u);
}

TEST_F(RelayLinks, AllowPassThroughFalseKeepsTheMode) {
    connect_call_ports(3, {7});
    connect_call_ports(7, {3});
    call_ports[3].update_passthrough_mode();
    ASSERT_EQ(call_ports[3].passthrough, 1u);
    // Switched off only after leg 3 entered pass-through: from here the mode is frozen in both
    // directions, so the listener cannot end it.
    set_setting_raw(s_allow_pass_through, str("false"));
    call_ports[3].add_listener(9);
    EXPECT_EQ(call_ports[3].passthrough, 1u);
    call_ports[7].on_hold = 1;
    call_ports[7].update_passthrough_mode();
    EXPECT_EQ(call_ports[7].passthrough, 0u);   // it was not in pass-through
    call_ports[7].on_hold = 0;
    call_ports[7].update_passthrough_mode();
    // Off hold, leg 7 has one source and one destination, yet may not enter pass-through.
    EXPECT_EQ(call_ports[7].passthrough, 0u);
}

TEST_F(RelayLinks, FindOtherSide) {
    call_port& a = call_ports[3];
    a.find_other_side();
    EXPECT_EQ(a.other_side, -1);
    connect_call_ports(3, {7});
    a.find_other_side();
    EXPECT_EQ(a.other_side, 7);
    connect_call_ports(3, {5, 7});
    a.find_other_side();
    // With two destinations there is no single other side, and the remembered 7 must be dropped.
    EXPECT_EQ(a.other_side, -1);
}

TEST_F(RelayLinks, BatchTimerStartsOnce) {
    start_rtp_batch_timer();
    ASSERT_TRUE(rtp_batch_queued());
    // Measured after the first start, so entries already in the queue do not matter.
    int queued = rtp_thread_queue.size();
    start_rtp_batch_timer();
    EXPECT_EQ(rtp_thread_queue.size(), queued);
}
