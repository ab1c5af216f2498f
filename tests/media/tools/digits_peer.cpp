// The leg's digit and tone code face to face with outside tools, for the
// digits black-box test:
//
//   digits_peer detect FILE         in-band DTMF detector over 16-bit 8 kHz
//                                   raw audio: prints the accepted digits
//                                   (quiet and unclear results left out)
//   digits_peer tone FILE           call-progress tone detector over the
//                                   same: "hangup MS" (audio time at which
//                                   hangup_tone rose) or "none"
//   digits_peer receive PORT MS     a leg receives RTP on 127.0.0.1:PORT for
//                                   MS milliseconds (PCMU 0, telephone
//                                   events 101, AnalyseDTMF on) through its
//                                   receive path: prints the digits it
//                                   reported as DialogDTMF
//   digits_peer send PORT PT DIGITS a leg sends each digit for 200 ms to
//                                   127.0.0.1:PORT as its sender would:
//                                   RFC 4733 packets with payload number
//                                   PT, or, with PT "none", tone in PCMU;
//                                   20 ms apart in real time
//
// Exit status 0 on success, 2 on a usage or file error.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/codec_table.h"
#include "core/ip.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "codecs/codec_state.h"
#include "media/dtmf.h"
#include "media/rtp_frames.h"
#include "media/tone_detector.h"

namespace {

bool read_whole(const char* name, std::string& out) {
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

int detect(const char* name) {
    std::string audio;
    if (!read_whole(name, audio)) return 2;
    dtmf_detector::set_kept_gain(512);
    dtmf_detector d;
    std::string heard;
    for (size_t i = 0; i < audio.size(); i += 320) {
        size_t n = std::min<size_t>(320, audio.size() - i);
        d.feed(str(audio.data() + i, (int)n));
        str got = d.take_accepted();
        for (int k = 0; k < got.length(); k++) {
            char c = (char)got.at(k);
            if (c != ' ' && c != '?') heard += c;
        }
    }
    printf("%s\n", heard.c_str());
    return 0;
}

int tone(const char* name) {
    std::string audio;
    if (!read_whole(name, audio)) return 2;
    tone_detector::set_kept_gain(256);
    tone_detector d;
    d.reset();
    for (size_t i = 0; i < audio.size(); i += 320) {
        size_t n = std::min<size_t>(320, audio.size() - i);
        d.feed(str(audio.data() + i, (int)n));
        if (d.hangup_tone) {
            printf("hangup %d\n", (int)((i + n) / 16));
            return 0;
        }
    }
    printf("none\n");
    return 0;
}

int send(int port, const char* pt, const char* digits) {
    register_codecs();
    int slot = allocate_call_port(str("digits-peer-tx"), str("tx"));
    int source = allocate_call_port(str("digits-peer-src"), str("src"));
    if (slot < 0 || source < 0) return 2;
    call_port& tx = call_ports[slot];
    tx.init(str("digits-peer-tx"));
    call_ports[source].init(str("digits-peer-src"));
    tx.use_ipv4 = 1;
    tx.use_ipv6 = 0;
    tx.local_key = str();
    tx.packet_size = 20;
    tx.rx_codecs.add(0, codec_ulaw);
    tx.send_codec = codec_ulaw;
    if (strcmp(pt, "none") != 0) tx.rx_codecs.add(atoi(pt), codec_dtmf);
    ip_address to;
    to.address = parse_ip_address(str("127.0.0.1"));
    to.port = port;
    tx.rtp_destination = to;
    if (!tx.rtp_socket4.set_destination(to)) return 2;
    media_slot& s = tx.media_slots[0];
    s.source = source;
    s.kind = 0;
    uint32_t ts = 80000;
    for (const char* p = digits; *p; p++) {
        int code = dtmf_char_to_event(*p);
        if (code < 0 || code > 15) continue;
        for (int i = 0; i < 10; i++) {
            // The source's event entry, as the relay puts it for each packet.
            s.head = 0;
            s.tail = 1;
            s.frames[0] = str((byte)(ts >> 24), (byte)(ts >> 16), (byte)(ts >> 8), (byte)ts);
            s.frames[0] += (char)code;
            s.codecs[0] = codec_dtmf;
            s.timestamps[0] = ts;
            s.event_idle = 0;
            tx.send_event();
            usleep(20000);
        }
        s.head = s.tail = 0;   // the source's end packet
        tx.send_event();
        usleep(20000);
        // 200 ms of silence between digits.
        for (int i = 0; i < 10; i++) {
            str silence = codec_encode(tx.tx_codec_state, codec_ulaw, str('\0', 320));
            str packet = build_rtp_header(false, 0, (uint16_t)tx.tx_seq, tx.tx_timestamp, tx.local_ssrc);
            packet += silence;
            tx.rtp_socket4.send(packet);
            tx.tx_seq++;
            tx.tx_timestamp += 160;
            tx.talkspurt = 1;
            tx.event_marker_done = 0;
            usleep(20000);
        }
        ts += 8000;
    }
    return 0;
}

int receive(int port, int ms) {
    register_codecs();
    int slot = allocate_call_port(str("digits-peer-rx"), str("rx"));
    if (slot < 0) return 2;
    call_port& rx = call_ports[slot];
    rx.init(str("digits-peer-rx"));
    rx.rx_codecs.add(0, codec_ulaw);
    rx.rx_codecs.add(101, codec_dtmf);
    rx.analyse_dtmf = 1;
    UDP sock;
    if (!sock.open(port, str(), true)) return 2;
    rtimestamp end = rtimestamp::now() + rtimestamp::from_ms(ms);
    while (rtimestamp::now() < end) {
        pollfd pfd{sock.get_socket(), POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        str data;
        ip_address sender;
        sock.receive(data, sender);
        if (!data.empty()) rx.receive_rtp(data, sender, rtimestamp::now(), 0);
    }
    std::string digits;
    mutex_holder h(ctrl_queue_mutex);
    for (const str& e : ctrl_queue) {
        std::string t = e.to_string();
        size_t at = t.find("<DTMF>");
        if (t.find("DialogDTMF") != std::string::npos && at != std::string::npos) digits += t.substr(at + 6, 1);
    }
    printf("%s\n", digits.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "detect") == 0) return detect(argv[2]);
    if (argc == 3 && strcmp(argv[1], "tone") == 0) return tone(argv[2]);
    if (argc == 4 && strcmp(argv[1], "receive") == 0) return receive(atoi(argv[2]), atoi(argv[3]));
    if (argc == 5 && strcmp(argv[1], "send") == 0) return send(atoi(argv[2]), argv[3], argv[4]);
    fprintf(stderr, "usage: digits_peer detect FILE | tone FILE | receive PORT MS | send PORT PT|none DIGITS\n");
    return 2;
}
