// Feeds the digest parsers and the tunnel decoder with arbitrary bytes.
// The first byte chooses the target:
//   0: an Authorization value checked by the server side (challenge_request),
//   1: WWW-/Proxy-Authenticate values answered by the client side,
//   2: a tunnel packet stream (framing, decoding, encoding again).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/call_port.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_check.h"
#include "sipserver/digest_credentials.h"
#include "sip/packet.h"
#include "sip/tunnel_packet.h"

// Installed as the digest sender, so packets handed to it are discarded and nothing reaches a
// network.
static void drop(const sip_packet&) {}

static sip_packet base_request() {
    sip_packet r(str("REGISTER sip:example.com SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
                     "From: <sip:100@example.com>;tag=1\r\nTo: <sip:100@example.com>\r\n"
                     "Call-ID: fuzz\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n"));
    // The packet is built from text, so its peer is set by hand; the explicit length 4 keeps the
    // zero bytes of the address.
    r.peer = ip_address(str("\x7f\x00\x00\x01", 4), 5060);
    return r;
}

static void fuzz_authorization(const str& input) {
    nonce_table nonces;
    // A nonce known to the table lets an input that quotes it get further than the nonce lookup.
    nonces.insert(str("0123456789abcdef0123456789abcdef"), rtimestamp::now());
    sip_packet r = base_request();
    // Several values: the input split at NUL bytes.
    int start = 0;
    // The loop runs one step past the last byte so that the final piece is added too: "a", NUL,
    // "b" gives two values, and an empty input gives one empty value. The length test comes first,
    // so at() is not called at the end.
    for (int i = 0; i <= input.length(); i++) {
        if (i == input.length() || input.at(i) == 0) {
            r.add_header(c_authorization, input.substr(start, i - start));
            start = i + 1;
        }
    }
    challenge_request(r, nonces, str("example.com"), str("100"), str("secret"));
    bool known = false;
    // The verifier also gets the input unsplit, with its NUL bytes still inside.
    verify_digest_credentials(input, str("REGISTER"), str("sip:example.com"), str("example.com"), str("100"),
                              str("secret"), nonces, known);
}

static void fuzz_challenges(const str& input) {
    std::vector<str> values;
    int start = 0;
    for (int i = 0; i <= input.length(); i++) {
        if (i == input.length() || input.at(i) == 0) {
            values.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    sip_packet r = base_request();
    add_challenge_answer(r, values, values, str("100"), str("secret"), 0);
    build_call_authorization(call_ports[0], str("INVITE"), str("sip:x"));
    // The call port is global; clearing its digest keeps one input's state from reaching the next,
    // so a finding can be repeated from its input alone.
    call_ports[0].digest.clear();
}

static void fuzz_tunnel(str buffer) {
    // At most 64 packets are taken from the front of the stream, which bounds the work for one
    // input.
    for (int guard = 0; guard < 64 && tunnel_packet::has_magic(buffer); guard++) {
        tunnel_frame_state s = tunnel_packet::frame_state(buffer);
        if (s != tunnel_frame_complete) break;
        tunnel_packet p(buffer);
        str again = p.encode();
        if (!again.empty()) {
            tunnel_packet q(again);
            // A packet that can be encoded must decode again to the same payload and transport.
            if (q.payload != p.payload || q.transport != p.transport) __builtin_trap();
        }
        // Moves to the next packet: a declared length of 20 in a 50-byte buffer leaves 30 bytes.
        buffer = buffer.substr((int)tunnel_packet::declared_length(buffer));
    }
    // Whatever the loop left, an incomplete frame or bytes without the magic, is still given to
    // the decoder.
    tunnel_packet whole(buffer);
    (void)whole;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        set_digest_sender(drop);
        return true;
    }();
    (void)ready;
    // The first byte is read as the selector below, so an empty input has to leave here.
    if (size < 1 || size > 65536) return 0;
    str input(data + 1, (int)size - 1);
    switch (data[0] % 3) {
    case 0: fuzz_authorization(input); break;
    case 1: fuzz_challenges(input); break;
    default: fuzz_tunnel(input); break;
    }
    return 0;
}
