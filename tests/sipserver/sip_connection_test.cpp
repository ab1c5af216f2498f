// Framing of a SIP connection's byte stream: SIP messages by Content-Length
// however the bytes are cut into segments, keep-alive blanks (answered only
// with the outbound mark), STUN messages and tunnel packets in the stream,
// and the streams that cannot be framed.
#include <gtest/gtest.h>

#include "connection_test_util.h"
#include "sip/tunnel_packet.h"
#include "sipserver/stun_message.h"

using namespace connection_test;

namespace {

// The three messages give their body length in different ways: an explicit zero, the compact
// header l, and the full Content-Length. The numbers must match the bodies (hello is 5 bytes,
// 0123456789ab is 12), or the expected message borders would be wrong.
const std::string options =
    "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5;branch=z9hG4bK1\r\nCall-ID: c1\r\n"
    "Content-Length: 0\r\n\r\n";
const std::string message_with_body =
    "MESSAGE sip:a@b SIP/2.0\r\nCall-ID: c2\r\nl: 5\r\n\r\nhello";
const std::string notify_with_body =
    "NOTIFY sip:a@b SIP/2.0\r\nCall-ID: c3\r\nContent-Length: 12\r\n\r\n0123456789ab";

// Calls receive() directly on an entry of sip_connections with no connection thread running, so a
// test decides where the segment borders fall. The socket below is a real TCP pair, so replies can
// be read at pair.client.
class ConnectionFraming : public ::testing::Test {
protected:
    void SetUp() override {
        old_receiver = set_connection_receiver(capture_delivery);
        // The delivery list and the switches outlive a single test, so they are reset before
        // anything is fed.
        deliveries().clear();
        erase_on_delivery() = false;
        pair.accept_here();
        ASSERT_GE(pair.server.get_socket(), 0);
        watched_client() = pair.client;
        sip_connection& c = sip_connections[pair.key];
        c.key = pair.key;
        c.socket = pair.server;
        // No thread has this number; it only has to match the one conn() passes, because the
        // lookup rejects an entry that belongs to another thread.
        c.thread = 7;
    }
    void TearDown() override {
        // The client descriptor belongs to this test's pair, so the capture must not keep watching
        // it afterwards.
        watched_client() = -1;
        set_connection_receiver(old_receiver);
        sip_connections.clear();
    }
    sip_connection* conn() { return find_sip_connection(pair.key, 7); }
    // Feeds the segments in order; returns the state after the last one.
    connection_state feed(const std::vector<std::string>& segments) {
        connection_state s = connection_open;
        for (const std::string& segment : segments) {
            // Looked up again for every segment, because a delivery may erase the entry and a
            // pointer kept from the previous round would dangle.
            sip_connection* c = conn();
            if (!c) return connection_gone;
            s = c->receive(B(segment));
            // Segments after the first state other than open are not fed, so the caller sees the
            // state that ended the stream.
            if (s != connection_open) return s;
        }
        return s;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const delivery& d : deliveries()) out.push_back(d.text);
        return out;
    }

    connection_receiver old_receiver = nullptr;
    tcp_pair pair;
};

// Makes feed() call receive() once per byte, so the message is cut at every possible place, inside
// the header as well as the body.
std::vector<std::string> bytewise(const std::string& s) {
    std::vector<std::string> out;
    for (char ch : s) out.push_back(std::string(1, ch));
    return out;
}

TEST_F(ConnectionFraming, MessagesHoweverTheSegmentsFall) {
    struct {
        const char* name;
        std::vector<std::string> segments;
        std::vector<std::string> expected;
        // An incomplete header stays whole: 25 bytes of request line and 12 of Call-ID line, line
        // ends included, make 37. Without a Content-Length the message ends at the blank line, so
        // XYZ stays as 3 bytes.
        size_t left;   // bytes waiting in the buffer afterwards
    } cases[] = {
        {"three in one segment", {options + message_with_body + notify_with_body},
         {options, message_with_body, notify_with_body}, 0},
        {"one split byte by byte", bytewise(notify_with_body), {notify_with_body}, 0},
        {"split inside the header end", {options.substr(0, options.size() - 3), options.substr(options.size() - 3)},
         {options}, 0},
        {"body completes later", {message_with_body.substr(0, message_with_body.size() - 2) , "lo" + options},
         {message_with_body, options}, 0},
        {"keep-alives before and between", {"\r\n\r\n" + options + "\r\n", "  \r\n" + message_with_body},
         {options, message_with_body}, 0},
        {"header without end waits", {"OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\n"}, {}, 37},
        {"no Content-Length: header alone", {"BYE sip:a@b SIP/2.0\r\nCall-ID: c4\r\n\r\nXYZ"},
         {"BYE sip:a@b SIP/2.0\r\nCall-ID: c4\r\n\r\n"}, 3},
    };
    for (auto& c : cases) {
        deliveries().clear();
        // The cases share one connection, and some leave bytes behind on purpose; without this
        // they would be put in front of the next case.
        conn()->receive_buffer = str();
        EXPECT_EQ(feed(c.segments), connection_open) << c.name;
        EXPECT_EQ(texts(), c.expected) << c.name;
        EXPECT_EQ((size_t)conn()->receive_buffer.length(), c.left) << c.name;
    }
    deliveries().clear();
    conn()->receive_buffer = str();
    feed({options});
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].socket_name, S(pair.key));
    EXPECT_EQ(deliveries()[0].transport, "tcp");
    EXPECT_EQ(deliveries()[0].source, pair.server.get_peer_address());
}

TEST_F(ConnectionFraming, KeepAlivesAnsweredOnlyWithTheOutboundMark) {
    // Without the mark the run is consumed silently but counts as a unit.
    conn()->last_unit = rtimestamp();
    EXPECT_EQ(feed({"\r\n\r\n"}), connection_open);
    // The time was set to its default value before feeding, so any difference shows that the
    // blanks were counted.
    EXPECT_NE(conn()->last_unit, rtimestamp());
    EXPECT_EQ(conn()->receive_buffer.length(), 0);
    // An empty result after 200 ms means that nothing was sent back.
    EXPECT_EQ(read_bytes(pair.client, 1, 200), "");

    conn()->outbound = 1;
    feed({"\r\n\r\n"});
    EXPECT_EQ(read_bytes(pair.client, 4, 1000), "\r\n\r\n");
    // In front of a message the run goes back before the message is handled.
    deliveries().clear();
    feed({"\r\n" + options});
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].seen_by_client, "\r\n");
    // A run split over segments is answered piece by piece, never lost.
    feed({"\r"});
    // The two halves are answered separately, so the client reads one CR LF pair in total.
    feed({"\n"});
    EXPECT_EQ(read_bytes(pair.client, 2, 1000), "\r\n");
}

TEST_F(ConnectionFraming, StunInTheStream) {
    // This test reads the client side itself; the SIP message behind the STUN request is delivered
    // before that read happens.
    watched_client() = -1;
    stun_message request(stun_binding_request, str());
    str bytes = request.encode();
    std::string stun = S(bytes);
    // Split in the header, then followed by a SIP message in the same segment.
    ASSERT_EQ(feed({stun.substr(0, 10), stun.substr(10) + options}), connection_open);
    // The answer is a 20-byte STUN header and one mapped-address attribute of 12 bytes for IPv4,
    // 32 in all.
    std::string answer = read_bytes(pair.client, 32, 1000);
    ASSERT_EQ(answer.size(), 32u);
    stun_message response(B(answer));
    EXPECT_EQ(response.type, stun_binding_response);
    EXPECT_EQ(S(response.transaction_id), S(request.transaction_id));
    str address;
    int port = 0;
    ASSERT_TRUE(extract_stun_address(response.get_attribute(stun_mapped_address), address, port));
    // The mapped address is the client's own end of the connection as the server sees it.
    EXPECT_EQ(port, pair.client_port());
    EXPECT_EQ(address, c_127_0_0_1);
    EXPECT_EQ(texts(), std::vector<std::string>{options});

    // Another type is logged and not answered.
    log_capture log;
    // A binding response has type 0x0101, which is the 257 in the log line.
    stun_message other(stun_binding_response, str());
    feed({S(other.encode())});
    EXPECT_TRUE(log.contains("STUN: Type 257 not handled"));
    EXPECT_EQ(read_bytes(pair.client, 1, 200), "");
}

TEST_F(ConnectionFraming, TunnelPackets) {
    tunnel_packet p;
    p.payload = B(options);
    p.address = ip_address(parse_ip_address(str("192.0.2.9")), 5070);
    // The transport number selects the name given to the receiver: 2 arrives as tcp and 3, used
    // for the second packet, as tls.
    p.transport = 2;
    std::string wire = S(p.encode());
    tunnel_packet q = p;
    q.payload = B(message_with_body);
    q.transport = 3;
    std::string wire2 = S(q.encode());
    // Two packets, the second split over segments.
    ASSERT_EQ(feed({wire + wire2.substr(0, 6), wire2.substr(6, 20), wire2.substr(26)}), connection_open);
    ASSERT_EQ(deliveries().size(), 2u);
    // The prefix t: marks a message that came through the tunnel; its source is the address
    // carried in the packet, not the TCP peer.
    EXPECT_EQ(deliveries()[0].socket_name, "t:" + S(pair.key));
    EXPECT_EQ(deliveries()[0].text, options);
    EXPECT_EQ(deliveries()[0].transport, "tcp");
    EXPECT_EQ(deliveries()[0].source, p.address);
    EXPECT_EQ(deliveries()[1].transport, "tls");
    EXPECT_EQ(deliveries()[1].text, message_with_body);

    // An answer to the tunnel socket goes back in a tunnel packet.
    send_on_socket(str("t:") + pair.key, p.address, B(options), 2);
    // The answer has the same payload, address and transport as the first packet, so its encoded
    // size is the same and wire.size() bytes fetch all of it.
    std::string back = read_bytes(pair.client, wire.size(), 1000);
    tunnel_packet answer(B(back));
    EXPECT_EQ(S(answer.payload), options);
    EXPECT_EQ(answer.address, p.address);
    EXPECT_EQ(answer.transport, 2);

    // A transport other than udp, tcp and tls is dropped with a log line.
    deliveries().clear();
    log_capture log;
    tunnel_packet r = p;
    r.transport = 9;
    EXPECT_EQ(feed({S(r.encode())}), connection_open);
    EXPECT_TRUE(deliveries().empty());
    EXPECT_TRUE(log.contains("Unhandled tunnel protocol"));
    // The dropped packet must still leave the buffer, or it would block whatever follows.
    EXPECT_EQ(conn()->receive_buffer.length(), 0);

    // An empty tunnelled datagram is consumed and delivers nothing; the
    // stream goes on with what follows it.
    tunnel_packet empty = p;
    empty.payload = str();
    EXPECT_EQ(feed({S(empty.encode()) + wire}), connection_open);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, options);
}

TEST_F(ConnectionFraming, StreamsThatCannotBeFramedClose) {
    struct {
        const char* name;
        // The tunnel cases pass an explicit size because their length fields contain zero bytes,
        // at which a plain C string would end.
        std::string bytes;
    } cases[] = {
        {"tunnel length below its header", std::string("TUNN\0\0\0\4", 8)},
        {"tunnel length zero", std::string("TUNN\0\0\0\0rest", 12)},
        {"tunnel length beyond the largest", std::string("TUNN\x7f\0\0\0", 8)},
        {"negative Content-Length", "INFO sip:a@b SIP/2.0\r\nContent-Length: -5\r\n\r\n"},
    };
    // A broken stream is only reported by receive(); the entry stays in the table, so conn()
    // remains usable for the next case.
    for (auto& c : cases) {
        conn()->receive_buffer = str();
        EXPECT_EQ(feed({c.bytes}), connection_broken) << c.name;
    }
    // A tunnel packet whose header is still incomplete waits.
    conn()->receive_buffer = str();
    // Six bytes hold the TUNN mark and half of the four-byte length, too little to judge the
    // length.
    EXPECT_EQ(feed({std::string("TUNN\0\0", 6)}), connection_open);
}

TEST_F(ConnectionFraming, ADeliveryThatEndsTheConnectionStopsTheFraming) {
    erase_on_delivery() = true;
    // Both messages arrive in one segment. The first delivery erases the entry, so receive() must
    // stop without touching the connection again, and the second message is not delivered.
    EXPECT_EQ(feed({options + options}), connection_gone);
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(conn(), nullptr);
}

TEST_F(ConnectionFraming, AnEntryOfAnotherThreadIsNotFound) {
    EXPECT_NE(find_sip_connection(pair.key, 7), nullptr);
    EXPECT_EQ(find_sip_connection(pair.key, 8), nullptr);
    // Thread number 0 matches an entry whichever thread owns it.
    EXPECT_NE(find_sip_connection(pair.key, 0), nullptr);
    EXPECT_EQ(find_sip_connection(str("127.0.0.1:1"), 7), nullptr);
}

TEST(ConnectionRecord, CountsObjectsAndCopiesStartWithTheDefaultIdleTime) {
    // The counter is static and may not be zero here, so the test compares against its starting
    // value.
    int before = sip_connection::objects;
    {
        sip_connection a;
        a.idle_timeout = 3608;
        a.outbound = 1;
        sip_connection b(a);
        EXPECT_EQ(sip_connection::objects, before + 2);
        // Copying takes over outbound but not the raised idle time: 3608 in the source becomes 8
        // in the copy, and assignment does the same.
        EXPECT_EQ(b.idle_timeout, 8);
        EXPECT_EQ(b.outbound, 1);
        sip_connection c;
        c = a;
        EXPECT_EQ(c.idle_timeout, 8);
    }
    // Leaving the block destroys all three objects, which must bring the counter back.
    EXPECT_EQ(sip_connection::objects, before);
}

TEST(ConnectionRecord, RemovingRegistrationsLogsEach) {
    log_capture log;
    // Needs no connection entry; the names alone are enough for one log line each.
    remove_connection_registrations({str("reg-a@h"), str("reg-b@h")});
    EXPECT_TRUE(log.contains("Registration reg-a@h closed connection, removing it"));
    EXPECT_TRUE(log.contains("Registration reg-b@h closed connection, removing it"));
}

TEST(ConnectionRecord, AThreadWithoutEntryEndsAtOnce) {
    log_capture log;
    // Runs in the test's own thread, so the call has to return when the number is unknown, or the
    // test would hang.
    run_sip_connection(987654);
    EXPECT_TRUE(log.contains("SIP thread 987654 not found"));
}

}  // namespace
