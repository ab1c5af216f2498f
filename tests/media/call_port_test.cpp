// The leg table: round-robin slots, the Call-ID map, finding legs by their
// dialog tags, release, route sets and the leg's own trace.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "config/settings.h"
#include "core/mutex.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"

namespace {

// Exercises the process-wide leg table through its free functions and checks the globals they
// share: call_ports, call_port_map, next_call_port, dialog_cseqs and ctrl_queue. That state
// outlives a test, so the fixture empties it before and after. The usual way in is leg(), which
// allocates a slot, inits it and then sets the tags of both parties. The way out is
// release_call_port, and what it posts is read back as text with take_events(). Route sets and the
// trace need no slot, so their tests use a local call_port outside the table.
std::string S(const str& s) { return s.to_string(); }

// Copying and clearing happen under one hold of the mutex, so an event posted meanwhile is either
// in the result or still queued for the next call. Some callers ignore the result and want just
// the clearing.
std::vector<std::string> take_events() {
    mutex_holder h(ctrl_queue_mutex);
    std::vector<std::string> out;
    for (const str& e : ctrl_queue) out.push_back(e.to_string());
    ctrl_queue.clear();
    return out;
}

class CallPortTest : public ::testing::Test {
protected:
    void SetUp() override { empty(); }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& leg : call_ports) {
            if (!leg.is_free()) leg.reset();
            // The use count is part of the link id. Left at 1 by an earlier test, it would make
            // slot 0 answer to 512 where the next test expects 0.
            leg.slot_use = 0;
        }
        call_port_map.clear();
        // Tests that expect particular slot numbers rely on the search starting at slot 0.
        next_call_port = 0;
        dialog_cseqs.clear();
        take_events();
    }
    // A leg with its dialog tags, as a new call would have it.
    static int leg(const char* call_id, const char* local_tag, const char* remote_tag) {
        // The local tag goes in twice, here and into local_party below. Keep the two equal: the
        // allocation's dialog_cseqs key is the Call-ID, a space and the local tag.
        int slot = allocate_call_port(str(call_id), str(local_tag));
        // A full table gives -1, which must not be used as an index below.
        if (slot < 0) return slot;
        call_port& p = call_ports[slot];
        p.init(str(call_id));
        p.local_party = sip_address(str("<sip:a@pbx.test>"));
        p.local_party.set_tag(str(local_tag));
        p.remote_party = sip_address(str("<sip:b@192.0.2.1>"));
        p.remote_party.set_tag(str(remote_tag));
        return slot;
    }
};

TEST_F(CallPortTest, SlotsAreHandedOutRoundRobin) {
    EXPECT_EQ(leg("c0", "l0", "r0"), 0);
    EXPECT_EQ(leg("c1", "l1", "r1"), 1);
    EXPECT_EQ(leg("c2", "l2", "r2"), 2);
    release_call_port(0);
    EXPECT_TRUE(call_ports[0].is_free());
    // Slot 0 is free again, yet the search goes on after the slot given last, so the new leg gets
    // 3.
    EXPECT_EQ(leg("c3", "l3", "r3"), 3);
    EXPECT_EQ(dialog_cseqs.count(str("c3 l3")), 1u);
}

// A command still on its way for an ended call must not reach the call that
// takes the slot next: the link names a leg by its slot and the slot's use.
TEST_F(CallPortTest, TheLinkNamesALegByItsSlotAndTheSlotsUse) {
    ASSERT_EQ(leg("c0", "l0", "r0"), 0);
    EXPECT_EQ(call_port_link_id(0), 0);
    release_call_port(0);
    std::vector<std::string> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Call-ID>0</Call-ID>"), std::string::npos) << events[0];

    next_call_port = 0;
    ASSERT_EQ(leg("c1", "l1", "r1"), 0);
    // The link id is slot + 512 * use. This is the second use of slot 0, so 0 + 512 * 1 = 512.
    EXPECT_EQ(call_port_link_id(0), 512);
    struct {
        const char* text;
        int slot;
    } cases[] = {// slot 1 was never taken: its number names it
                 {"0", -1},     {"512", 0},         {" 512 ", 0},         {"+512", 0},  {"-512", -1},
                 {"1024", -1},  {"1", 1},          {"2147483647", -1},   {"", -1},     {"4294967808", -1},
                 {"12345678901", -1}, {"512abc", 0}};
    // "0" names the ended first use and "1024" a use not reached yet, so both give -1. 4294967808
    // is 2^32 + 512 and would pass for 512 if the parser kept just 32 bits. Spaces, a plus sign
    // and trailing letters are tolerated.
    for (auto& c : cases) EXPECT_EQ(call_port_of_link_id(str(c.text)), c.slot) << c.text;
    // used_call_port accepts the -1 of a stale id and answers null, so the two calls can be
    // chained without a check between them.
    EXPECT_EQ(used_call_port(call_port_of_link_id(str("0"))), nullptr);
    release_call_port(0);
    events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<Call-ID>512</Call-ID>"), std::string::npos) << events[0];
    // The use count wraps before the name would leave the int range.
    call_ports[5].slot_use = (1u << 22) - 1;
    next_call_port = 5;
    ASSERT_EQ(leg("c2", "l2", "r2"), 5);
    // 512 * 4194303 + 5 = 2147483141. With the same count, slot 511 would get 2147483647, the
    // largest int, so 22 bits are all the use count can have.
    EXPECT_EQ(call_port_link_id(5), 5 + 512 * ((1 << 22) - 1));
    EXPECT_EQ(call_port_of_link_id(str("2147483141")), 5);
    release_call_port(5);
    next_call_port = 5;
    ASSERT_EQ(leg("c3", "l3", "r3"), 5);
    // After the largest count the slot is back at use 0, so its link id is the bare slot number
    // again.
    EXPECT_EQ(call_port_link_id(5), 5);
}

TEST_F(CallPortTest, FullTableAndTheSlotFreedLast) {
    for (int i = 0; i < call_port_count; i++) ASSERT_EQ(leg(("c" + std::to_string(i)).c_str(), "l", "r"), i);
    EXPECT_EQ(allocate_call_port(str("more"), str("l")), -1);
    // A failed allocation must leave no map entry, or a lookup of "more" would lead to a leg that
    // was not given out.
    EXPECT_EQ(call_port_map.count(str("more")), 0u);
    release_call_port(100);
    // The search wraps past the used slots until it meets 100, the one free slot. That fills the
    // table again, so the next request fails.
    EXPECT_EQ(allocate_call_port(str("more"), str("l")), 100);
    EXPECT_EQ(allocate_call_port(str("again"), str("l")), -1);
}

TEST_F(CallPortTest, TwoLegsOfOneCallId) {
    int a = leg("same", "la", "ra");
    int b = leg("same", "lb", "rb");
    EXPECT_EQ(call_port_map.count(str("same")), 2u);
    release_call_port(a);
    auto range = call_port_map.equal_range(str("same"));
    ASSERT_NE(range.first, range.second);
    // Both legs share the map key, so a release has to erase the entry holding its own slot and
    // not the whole key.
    EXPECT_EQ(range.first->second, b);
    EXPECT_EQ(call_port_map.count(str("same")), 1u);
}

TEST_F(CallPortTest, FindByTags) {
    int a = leg("call", "local-a", "remote-a");
    int b = leg("call", "local-b", "remote-b");
    leg("other", "local-c", "remote-c");
    struct {
        const char* call_id;
        const char* local;
        const char* remote;
        int expected;
    } cases[] = {
        {"call", "local-a", "", a},          {"call", "", "remote-b", b},
        {"call", "local-b", "remote-a", a},  // the first leg in map order that matches either
        {"call", "", "", -1},                {"call", "local-c", "", -1},
        {"other", "local-a", "", -1},        {"none", "local-a", "remote-a", -1},
        {"call", "remote-a", "local-a", -1},
    };
    // One matching tag is enough, and an empty tag matches no leg here. The sides are not
    // interchangeable: "remote-a" given as the local tag finds nothing. Tags of a leg under
    // another Call-ID do not count either.
    for (const auto& c : cases)
        EXPECT_EQ(find_call_port_by_tags(str(c.call_id), str(c.local), str(c.remote)), c.expected)
            << c.call_id << " " << c.local << " " << c.remote;
    // Map entries outside the table are skipped.
    call_port_map.emplace(str("bad"), 600);
    call_port_map.emplace(str("bad"), -4);
    EXPECT_EQ(find_call_port_by_tags(str("bad"), str("local-a"), str("remote-a")), -1);
    call_port_map.erase(str("bad"));
}

TEST_F(CallPortTest, ReleasePostsDialogEndOnce) {
    int a = leg("rel", "tag", "r");
    EXPECT_EQ(dialog_cseqs.count(str("rel tag")), 1u);
    // Drops whatever the set-up queued, so that the single event counted below comes from the
    // release.
    take_events();
    release_call_port(a);
    std::vector<std::string> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<sns:DialogEND><Call-ID>0</Call-ID></sns:DialogEND>"), std::string::npos);
    EXPECT_EQ(dialog_cseqs.count(str("rel tag")), 0u);
    EXPECT_TRUE(call_ports[a].call_id.empty());
    EXPECT_TRUE(call_ports[a].local_party.tag().empty());
    // A second release, and numbers outside the table, change nothing.
    for (int slot : {a, -1, 512, 99999}) release_call_port(slot);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(CallPortTest, InitPreparesAFreshCall) {
    int a = leg("init", "t", "r");
    call_port& p = call_ports[a];
    // Dirties the fields first, so that the checks show init clearing them and not just a new
    // leg's defaults.
    p.state_code = 486;
    p.trying_sent = true;
    p.inbound = true;
    p.sip_trace = str("old");
    p.init(str("init-2"));
    EXPECT_EQ(S(p.call_id), "init-2");
    EXPECT_EQ(p.state_code, 0);
    EXPECT_FALSE(p.trying_sent);
    EXPECT_FALSE(p.inbound);
    EXPECT_TRUE(p.sip_trace.empty());
    EXPECT_NE(p.prepared_time, rtimestamp());
    // The index marks the slot as taken, so init must leave it alone.
    EXPECT_EQ(p.index, a);
}

TEST_F(CallPortTest, RouteSets) {
    call_port p;
    sip_packet invite(str("INVITE sip:b@pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1\r\n"
                          "From: <sip:a@192.0.2.1>;tag=f1\r\nTo: <sip:b@pbx.test>\r\nCall-ID: rs\r\n"
                          "CSeq: 1 INVITE\r\nRecord-Route: <sip:p1;lr>, <sip:p2;lr>\r\n"
                          "Contact: <sip:a@192.0.2.1:5062>\r\nContent-Length: 0\r\n\r\n"));
    p.store_route_set(invite);
    // The set is filed under the other side's tag: the From tag of a request, the To tag of a
    // response.
    ASSERT_EQ(p.route_sets.count(str("f1")), 1u);
    const route_set& in = p.route_sets[str("f1")];
    // Two Record-Route entries, then the Contact as the last hop, make three.
    ASSERT_EQ(in.routes.size(), 3u);
    EXPECT_EQ(S(in.routes[0].uri().print()), "sip:p1;lr");
    EXPECT_EQ(S(in.routes[2].uri().print()), "sip:a@192.0.2.1:5062");
    EXPECT_TRUE(in.fixed);

    // Responses: reverse order, fixed from the first final answer on; 300
    // and above change nothing.
    auto response = [](int status, const char* contact) {
        return sip_packet(str::format("SIP/2.0 %d X\r\nVia: SIP/2.0/UDP 192.0.2.1\r\n"
                                      "From: <sip:a@pbx.test>;tag=me\r\nTo: <sip:b@192.0.2.1>;tag=t2\r\n"
                                      "Call-ID: rs\r\nCSeq: 1 INVITE\r\nRecord-Route: <sip:p1;lr>, <sip:p2;lr>\r\n"
                                      "Contact: <%S>\r\nContent-Length: 0\r\n\r\n",
                                      status, contact));
    };
    p.store_route_set(response(180, "sip:b@192.0.2.1:1"));
    const route_set& out = p.route_sets[str("t2")];
    ASSERT_EQ(out.routes.size(), 3u);
    EXPECT_EQ(S(out.routes[0].uri().print()), "sip:p2;lr");
    EXPECT_FALSE(out.fixed);
    p.store_route_set(response(486, "sip:b@192.0.2.1:3"));
    // The 486 carried port 3, but the contact from the 180 stays.
    EXPECT_EQ(S(p.route_sets[str("t2")].routes[2].uri().print()), "sip:b@192.0.2.1:1");
    p.store_route_set(response(200, "sip:b@192.0.2.1:2"));
    EXPECT_TRUE(p.route_sets[str("t2")].fixed);
    p.store_route_set(response(200, "sip:b@192.0.2.1:4"));
    EXPECT_EQ(S(p.route_sets[str("t2")].routes[2].uri().print()), "sip:b@192.0.2.1:2");
}

TEST_F(CallPortTest, TraceStopsAt64KibWithOneMarker) {
    call_port p;
    str message((char)'x', 60000);
    p.trace_sip_packet(message, str("Rx"), str("udp:192.0.2.1:5060"));
    EXPECT_NE(S(p.sip_trace).find(" Rx: udp:192.0.2.1:5060 (60000 bytes)\r\n"), std::string::npos);
    int first = p.sip_trace.length();
    // Just below the limit: the next message is still taken whole.
    p.trace_sip_packet(str((char)'y', 5500), str("Tx"), str("udp:192.0.2.1:5060"));
    // The two messages make 60000 + 5500 = 65500 bytes. The header lines carry the trace past
    // 65536, which shows that the limit is checked before a message is added and not against its
    // size.
    EXPECT_GT(p.sip_trace.length(), 65536);
    EXPECT_GT(p.sip_trace.length(), first + 5500);
    int full = p.sip_trace.length();
    p.trace_sip_packet(str("INVITE"), str("Rx"), str("udp:192.0.2.1:5060"));
    p.trace_sip_packet(str("BYE"), str("Rx"), str("udp:192.0.2.1:5060"));
    // The marker "[...]" with its line end is 7 characters. The INVITE adds it once, and the BYE
    // adds nothing.
    EXPECT_EQ(p.sip_trace.length(), full + 7);
    EXPECT_EQ(S(p.sip_trace.right(7)), "[...]\r\n");

    call_port off;
    set_setting_raw(s_sip_log_collection, str("false"));
    off.trace_sip_packet(str("INVITE"), str("Rx"), str("udp:192.0.2.1:5060"));
    // The setting is process-wide, so it is switched back on for the tests that follow.
    set_setting_raw(s_sip_log_collection, str("true"));
    EXPECT_TRUE(off.sip_trace.empty());
}

}  // namespace

// A command's CallID: a leg number or a SIP Call-ID.
TEST_F(CallPortTest, CallIdNamesALeg) {
    call_port_map.clear();
    // 17 is put into the map without allocating a leg.
    call_port_map.emplace(str("abc@host"), 17);
    struct {
        const char* text;
        int leg;
    } cases[] = {{"7", 7}, {" 12 ", 12}, {"-1", -1}, {"600", -1}, {"abc@host", 17}, {"other@host", -1},
                 {"", -1}};
    // A number inside the table is taken as a slot, and other text is looked up in the map. Slots
    // 7 and 12 are free here and still returned, so a caller has to check that the leg is in use.
    for (auto& c : cases) EXPECT_EQ(find_call_port(str(c.text)), c.leg) << c.text;
    call_port_map.clear();
}
