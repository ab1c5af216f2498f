// Received RTP of any content through a leg's digit steps: event learning
// and reporting, the event tones, the in-band detector with its conversion
// toward a destination that wants events, and the busy-tone detector. Each
// piece: a flags byte (payload number choice, AnalyseDTMF, fax detection),
// four time-stamp bytes, a length byte, then the payload; the payload also
// goes to the detectors as audio.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/leg_detectors.h"

namespace {
call_port* the_leg = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    register_codecs();
    if (!the_leg) {
        int a = allocate_call_port(str("fuzz-a"), str("a"));
        int b = allocate_call_port(str("fuzz-b"), str("b"));
        if (a < 0 || b < 0) return 0;
        call_ports[a].init(str("fuzz-a"));
        call_ports[b].init(str("fuzz-b"));
        call_ports[a].rtp_destinations.insert(b);
        call_ports[b].dtmf_to_rfc4733 = 1;
        the_leg = &call_ports[a];
    }
    call_port& leg = *the_leg;
    leg.rx_event_payload = -1;
    leg.last_event_timestamp = 0;
    leg.conv_event = -1;
    leg.conv_duration = 0;
    leg.tone_detection = 1;
    leg.inband_decoding = 1;
    leg.dtmf_detector.reset();
    leg.tone_detector.reset();
    size_t pos = 0;
    while (pos + 6 <= size) {
        uint8_t flags = data[pos];
        relay_packet p;
        p.payload_number = (flags & 1) ? 101 : (flags & 0x7e) >> 1;
        p.timestamp = (uint32_t)data[pos + 1] << 24 | (uint32_t)data[pos + 2] << 16 | (uint32_t)data[pos + 3] << 8 |
                      data[pos + 4];
        size_t len = data[pos + 5];
        pos += 6;
        if (len > size - pos) len = size - pos;
        p.payload = str(data + pos, (int)len);
        pos += len;
        leg.analyse_dtmf = (flags & 0x80) != 0;
        leg.fax_detection = (flags & 0x40) != 0;
        receive_telephone_event(leg, p);
        str audio = telephone_event_audio(leg, p);
        if (audio.empty()) {
            note_decoded_audio(leg);
            audio = p.payload;
        }
        feed_detectors(leg, audio, p);
    }
    leg.media_timer.cancel();
    {
        mutex_holder h(ctrl_queue_mutex);
        ctrl_queue.clear();
    }
    return 0;
}
