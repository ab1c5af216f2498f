// Calls through a real SIP peer, run by tests/integration/sip_print_test.sh:
// with TOLVARD_SIPP_PORT set, two calls (long and compact header names) go
// to a sipp UAS on the loopback interface; every request is printed by the
// message printer and every response is read by the parser. Skipped
// without the variable.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>

#include "config/settings.h"
#include "core/ip.h"
#include "core/random.h"
#include "core/udp.h"
#include "sip/constants.h"
#include "sip/packet.h"

namespace {

const str loopback((byte)127, (byte)0, (byte)0, (byte)1);

// The next final response to the method, or a message with status 0.
sip_packet wait_final(UDP& sock, const str& method) {
    // Only quiet waits count towards the limit: fifty empty polls of 100 ms make 5000 and end the
    // loop. A packet that is read and dropped adds nothing, so a peer that keeps sending can hold
    // the loop for longer.
    for (int waited = 0; waited < 5000;) {
        pollfd p{sock.get_socket(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        str data;
        ip_address from;
        sock.receive(data, from);
        if (data.empty()) continue;
        sip_packet m(data);
        // Provisional answers such as 180 stay below 200 and are read past. The CSeq method is
        // compared as well, so a repeated 200 for the INVITE is not taken for the answer to the
        // BYE.
        if (!m.is_request && m.status >= 200 && m.cseq_method == method) return m;
    }
    return sip_packet();
}

// A failed ASSERT leaves only this helper, which therefore has to return void; the test is marked
// as failed, but its body goes on to wait for the response.
void send(UDP& sock, const sip_packet& m) { ASSERT_TRUE(sock.send(m.print(loopback, 1))); }

}  // namespace

TEST(SipPeer, CallsThroughSipp) {
    const char* peer = getenv("TOLVARD_SIPP_PORT");
    const char* local = getenv("TOLVARD_SIP_LOCAL_PORT");
    // Both ports are needed: one is the peer's, the other is bound here.
    if (!peer || !local) GTEST_SKIP() << "runs from the sip_print integration test";
    int peer_port = atoi(peer), local_port = atoi(local);
    set_setting(s_ip_sip_udp_port, str::from(local), false);
    UDP sock;
    ASSERT_TRUE(sock.open(local_port, loopback, true));
    ASSERT_TRUE(sock.set_destination(ip_address(loopback, peer_port)));

    for (const char* compact : {"false", "true"}) {
        set_setting(s_short_header, str(compact), false);
        str target = str::format("sip:service@127.0.0.1:%d", peer_port);
        sip_address from(str("\"Tolvard \\\"Test\\\"\" <sip:1001@127.0.0.1>"));
        // The same tagged From goes into INVITE, ACK and BYE. Together with the Call-ID and the
        // peer's To tag it names the dialog.
        from.set_tag(random_hex(8));
        sip_address to{sip_uri(target)};
        str call_id = random_hex(8) + "@pbx";

        sip_packet invite(m_invite, from, to, call_id, str());
        invite.request_uri.set(target);
        invite.cseq = 1;
        // The branch is random for each request, because it identifies the transaction. The ACK
        // for a 200 is a transaction of its own and so gets a new one too.
        invite.add_via(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-") + random_hex(12) + ";rport");
        invite.add_contact(str("<sip:1001@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
        invite.add_header(c_user_agent, str("tolvard test"));
        invite.add_header(c_allow, c_allow_list);
        invite.add_header(c_supported, c_supported_list);
        invite.content_type = c_application_sdp;
        sdp offer;
        offer.connection_address = str("{x-pre-adrs}");
        offer.origin_address = str("{x-pre-adrs}");
        m_line audio;
        audio.media_type = m_line::m_audio;
        audio.port = str("40000");
        audio.protocol = str("RTP/AVP");
        audio.formats = {str("0"), str("101")};
        // The crypto line is there to be dropped: the check below prints the INVITE for transport
        // 1 and expects no trace of it.
        audio.attributes = {str("a=rtpmap:0 PCMU/8000"), str("a=rtpmap:101 telephone-event/8000"),
                            str("a=fmtp:101 0-15"), str("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:secret"),
                            str("a=sendrecv")};
        offer.media.push_back(audio);
        invite.sdps.push_back(offer);
        // Keys never go out over plain UDP.
        ASSERT_EQ(invite.print(loopback, 1).find("a=crypto"), -1);
        send(sock, invite);
        sip_packet ok = wait_final(sock, m_invite);
        ASSERT_EQ(ok.status, 200) << compact;
        ASSERT_FALSE(ok.to.tag().empty());

        sip_packet ack(m_ack, from, ok.to, call_id, str());
        // Requests inside a dialog go to the Contact the peer gave; without one the URI of the
        // INVITE serves.
        ack.request_uri = ok.contact.empty() ? invite.request_uri : ok.contact[0].uri();
        // An ACK repeats the CSeq number of its INVITE, here 1, while the BYE is a new request and
        // counts on to 2. No response follows an ACK, so none is awaited.
        ack.cseq = 1;
        ack.add_via(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-") + random_hex(12));
        send(sock, ack);

        sip_packet bye(m_bye, from, ok.to, call_id, str());
        bye.request_uri = ack.request_uri;
        bye.cseq = 2;
        bye.add_via(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-") + random_hex(12));
        send(sock, bye);
        EXPECT_EQ(wait_final(sock, m_bye).status, 200) << compact;
    }
    set_setting(s_short_header, str("false"), false);
}
