// ConnectCalls, ChangeRTPDest, SetListener and Reset: the writers' element
// order and escaping, and what the handlers do to the legs' links.
#include <gtest/gtest.h>

#include "link/link_frame.h"
#include "link/link_dispatch.h"
#include "link/media_topology_commands.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_media.h"
#include "media/media_topology_commands.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"

using namespace link_test;

namespace {

// Exercises both ends of the topology commands. The srv_ writers queue messages whose text is
// searched, while the soap_ handlers, called directly or through dispatch_srv_soap, change legs in
// call_ports whose links are then read back. Legs, the Call-ID map, the batch timer and the queues
// are globals, so the fixture empties them before and after each test.
class MediaTopologyTest : public ::testing::Test {
protected:
    void SetUp() override { empty(); }
    void TearDown() override { empty(); }
    // Legs are reset while the map still has its entries, and the queues are cleared last so that
    // anything the earlier steps posted is dropped too. A default rtimestamp in rtp_batch_due
    // means the batch is stopped.
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        rtp_batch_timer.cancel();
        rtp_batch_due = rtimestamp();
        clear_queues();
    }
    // Returns the slot number, which the tests use both as an index into call_ports and as the
    // numeric form of a CallID.
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        EXPECT_GE(slot, 0);
        call_ports[slot].init(str(call_id));
        return slot;
    }
    // Counts instead of answering yes or no, so a source attached twice to the same leg would show
    // up as 2.
    static int slots_held(int on, int source) {
        int n = 0;
        for (const media_slot& s : call_ports[on].media_slots)
            if (s.source == source) n++;
        return n;
    }
};

}  // namespace

TEST_F(MediaTopologyTest, WritersPutTheirElementsInOrder) {
    srv_connect_calls(str("3"), str("a<b@pbx"));
    srv_change_rtp_dest(str("4"), str("7"));
    // An empty argument leaves its element out: this call yields only Add, the next one only Sub.
    srv_set_listener(str("5"), str("9"), str());
    srv_set_listener(str("5"), str(), str("9"));
    srv_reset();
    std::vector<std::string> q = take_srv_queue();
    // Stops the test before q[0] to q[4] are indexed; the messages are expected in the order of
    // the calls.
    ASSERT_EQ(q.size(), 5u);
    // The "<" of the Call-ID has to arrive as &lt;, otherwise it would open a tag inside the
    // envelope.
    EXPECT_NE(q[0].find("<sns:ConnectCalls><CallID>3</CallID><CallID>a&lt;b@pbx</CallID></sns:ConnectCalls>"),
              std::string::npos);
    EXPECT_NE(q[1].find("<sns:ChangeRTPDest><CallID>4</CallID><Add>7</Add></sns:ChangeRTPDest>"), std::string::npos);
    EXPECT_NE(q[2].find("<sns:SetListener><CallID>5</CallID><Add>9</Add></sns:SetListener>"), std::string::npos);
    EXPECT_NE(q[3].find("<sns:SetListener><CallID>5</CallID><Sub>9</Sub></sns:SetListener>"), std::string::npos);
    EXPECT_NE(q[4].find("<sns:Reset></sns:Reset>"), std::string::npos);
}

TEST_F(MediaTopologyTest, FailoverWritersAndTheirDrop) {
    srv_failover_request(str("pbx2.example.com"), str("3600"));
    srv_failover_response(200, str("Ok"), str("60"));
    srv_failover_response(503, str("a<b&c"), str("6>0"));
    std::vector<std::string> q = take_srv_queue();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_NE(q[0].find("<sns:FailoverRequest><Server>pbx2.example.com</Server><Expires>3600</Expires>"
                        "</sns:FailoverRequest>"),
              std::string::npos)
        << q[0];
    EXPECT_NE(q[1].find("<sns:FailoverResponse><Code>200</Code><Explanation>Ok</Explanation><Duration>60</Duration>"
                        "</sns:FailoverResponse>"),
              std::string::npos)
        << q[1];
    // Text from the caller is escaped in Explanation and Duration alike, including "&" and ">".
    EXPECT_NE(q[2].find("<Code>503</Code><Explanation>a&lt;b&amp;c</Explanation><Duration>6&gt;0</Duration>"),
              std::string::npos)
        << q[2];
    // The server half has no handler: both are dropped, and nothing goes
    // back to the call-control half.
    dispatch_srv_soap(make_ctrl_envelope(
        str("<sns:FailoverRequest><Server>x</Server><Expires>1</Expires></sns:FailoverRequest>"
            "<sns:FailoverResponse><Code>200</Code></sns:FailoverResponse>")));
    EXPECT_TRUE(take_srv_queue().empty());
    EXPECT_TRUE(take_ctrl_queue().empty());
}

// One leg is named by slot number and the other by Call-ID, so both ways of finding a leg are
// covered in one command.
TEST_F(MediaTopologyTest, ConnectCallsLinksTwoLegsBothWays) {
    int a = leg("cc-a"), b = leg("cc-b");
    dispatch_srv_soap(make_ctrl_envelope(str::format("<sns:ConnectCalls><CallID>%d</CallID><CallID>cc-b</CallID></sns:ConnectCalls>", a)));
    EXPECT_EQ(call_ports[a].rtp_destinations, std::set<int>{b});
    EXPECT_EQ(call_ports[b].rtp_destinations, std::set<int>{a});
    // A link has two sides: the sender lists the destination, and the receiver holds a media slot
    // whose source is the sender.
    EXPECT_EQ(slots_held(a, b), 1);
    EXPECT_EQ(slots_held(b, a), 1);
    EXPECT_TRUE(call_ports[a].sending_active);
    EXPECT_TRUE(call_ports[b].sending_active);
}

// The same leg is given once by number and once by Call-ID, so the duplicate shows only after both
// are resolved to a slot. An unknown Call-ID leaves a single leg, which is not linked to anything.
TEST_F(MediaTopologyTest, ConnectCallsDuplicatesAndUnknownsLeaveNoDestination) {
    int a = leg("dup-a");
    soap_connect_calls(str::format("<CallID>%d</CallID><CallID>dup-a</CallID>", a));
    EXPECT_TRUE(call_ports[a].rtp_destinations.empty());
    soap_connect_calls(str::format("<CallID>%d</CallID><CallID>no-such-call</CallID>", a));
    EXPECT_TRUE(call_ports[a].rtp_destinations.empty());
}

TEST_F(MediaTopologyTest, ConnectCallsWithAFreedLegChangesNothing) {
    int a = leg("fr-a"), b = leg("fr-b"), c = leg("fr-c");
    soap_connect_calls(str::format("<CallID>%d</CallID><CallID>%d</CallID>", a, b));
    release_call_port(c);
    clear_queues();
    // Has to exist before the command runs, since the message is looked up in its records
    // afterwards.
    log_capture log;
    soap_connect_calls(str::format("<CallID>%d</CallID><CallID>%d</CallID>", a, c));
    // The failed command must not disturb the link to b made earlier.
    EXPECT_EQ(call_ports[a].rtp_destinations, std::set<int>{b});
    bool seen = false;
    for (auto& r : log.records())
        if (r.first == str::format("Connect calls: Call %d already disconnected", c).to_string()) seen = true;
    EXPECT_TRUE(seen);
}

TEST_F(MediaTopologyTest, ChangeRtpDestKeepsEarlierDestinations) {
    int a = leg("pg-a"), b = leg("pg-b"), c = leg("pg-c"), d = leg("pg-d"), e = leg("pg-e");
    soap_change_rtp_dest(str::format("<CallID>%d</CallID><Add>%d</Add>", a, b));
    // Mixes numbers, a Call-ID and "x", which matches no leg and adds nothing. The other three
    // join b, giving {b, c, d, e}.
    soap_change_rtp_dest(str::format("<CallID>%d</CallID><Add>%d</Add><Add>pg-d</Add><Add>%d</Add><Add>x</Add>", a, c, e));
    EXPECT_EQ(call_ports[a].rtp_destinations, (std::set<int>{b, c, d, e}));
    // Unlike ConnectCalls, this command links one way only.
    EXPECT_TRUE(call_ports[b].rtp_destinations.empty());   // destinations unchanged
    EXPECT_TRUE(call_ports[a].sending_active);
}

TEST_F(MediaTopologyTest, SetListenerAddsBeforeRemovingByNumberOnly) {
    int a = leg("ls-a"), l = leg("ls-l");
    // Add and Sub of the same leg: added, then removed.
    soap_set_listener(str::format("<CallID>%d</CallID><Sub>%d</Sub><Add>%d</Add>", a, l, l));
    EXPECT_TRUE(call_ports[a].listeners.empty());
    EXPECT_EQ(slots_held(l, a), 0);
    // The CallID element does accept a Call-ID; only the listener elements are read as numbers.
    soap_set_listener(str::format("<CallID>ls-a</CallID><Add>%d</Add>", l));
    EXPECT_EQ(call_ports[a].listeners, std::set<int>{l});
    EXPECT_EQ(slots_held(l, a), 1);
    // A Call-ID is not looked up: "ls-l" reads as 0, the leading digits.
    soap_set_listener(str::format("<CallID>%d</CallID><Sub>ls-l</Sub>", a));
    // The check relies on l not being slot 0, which holds because a was allocated before it.
    EXPECT_EQ(call_ports[a].listeners, std::set<int>{l});
    // Trailing letters are ignored: if l is 1, "1abc" reads as 1 and removes it.
    soap_set_listener(str::format("<CallID>%d</CallID><Sub>%dabc</Sub>", a, l));
    EXPECT_TRUE(call_ports[a].listeners.empty());
}

TEST_F(MediaTopologyTest, ResetEndsEveryLegWithDialogEnd) {
    int a = leg("rs-a"), b = leg("rs-b"), c = leg("rs-c");
    soap_connect_calls(str::format("<CallID>%d</CallID><CallID>%d</CallID>", a, b));
    // Drops whatever the setup posted, so that the count below covers Reset alone.
    clear_queues();
    soap_reset(str());
    EXPECT_TRUE(call_port_map.empty());
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(call_ports[a].is_free());
    EXPECT_TRUE(call_ports[b].is_free());
    EXPECT_TRUE(call_ports[c].is_free());
    std::vector<std::string> events = take_ctrl_queue();
    // One event for each leg: the connected pair does not report twice, and the unconnected c is
    // reported as well.
    EXPECT_EQ(count_messages(events, "DialogEND"), 3);
}
