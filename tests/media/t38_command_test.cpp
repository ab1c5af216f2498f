// StartT38 over the link: the writer's text, and the handler switching the
// leg that CallID names (by number or SIP Call-ID) and no other.
#include "link/t38_command.h"

#include <gtest/gtest.h>

#include "link/link_dispatch.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sipserver/pending_packet.h"

using namespace link_test;

namespace {

// Plays both ends of the link in one process: srv_start_t38 queues the request, take_srv_queue
// takes its text off, and dispatch_srv_soap handles it as if received. The legs, the Call-ID map
// and the queues are global, so they are emptied before and after each test.
class StartT38 : public ::testing::Test {
protected:
    void SetUp() override { empty(); }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& l : call_ports)
            if (!l.is_free()) l.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        clear_queues();
    }
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        call_ports[slot].init(str(call_id));
        call_ports[slot].local_party = sip_address(str("<sip:100@pbx.test>"));
        return slot;
    }
};

TEST_F(StartT38, WriterEscapesTheLegReference) {
    // A Call-ID may contain markup characters, which would break the XML body if written
    // unescaped.
    srv_start_t38(str("a<b>&c@pbx"));
    auto q = take_srv_queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("<env:Body><sns:StartT38><CallID>a&lt;b&gt;&amp;c@pbx</CallID></sns:StartT38></env:Body>"),
              std::string::npos)
        << q[0];
}

TEST_F(StartT38, HandlerSwitchesOnlyTheNamedLeg) {
    int a = leg("first@host");
    int b = leg("second@host");
    struct {
        std::string call_id;
        int switched;   // slot that is in T.38 afterwards, -1 none
    } cases[] = {
        {"-1", -1}, {"600", -1}, {"unknown@host", -1}, {"", -1}, {"300", -1},   // 300: a free slot
        {std::to_string(a), a}, {"second@host", b},
    };
    for (auto& c : cases) {
        for (call_port& l : call_ports)
            if (!l.is_free()) l.t38.reset();
        srv_start_t38(B(c.call_id));
        for (const std::string& e : take_srv_queue()) dispatch_srv_soap(B(e));
        // Both legs are checked in each row; with -1 neither may be active.
        for (int s : {a, b}) EXPECT_EQ(call_ports[s].t38.active(), s == c.switched) << c.call_id << " " << s;
        // Slot 300 is free, so naming it must not open a socket there.
        EXPECT_FALSE(call_ports[300].t38_socket4.is_open()) << c.call_id;
    }
}

}  // namespace
