#include "media/rtp_frames.h"

#include "codecs/codec_table.h"

bool get_rtp_frame_layout(int codec, int payload_length, rtp_frame_layout& layout) {
    layout = rtp_frame_layout();
    if (codec < 0) return false;
    if (codec == codec_ulaw || codec == codec_alaw || codec == codec_g722) {
        layout.frame_bytes = 80;
        layout.entries = 1;
    } else if (codec == codec_g726) {
        layout.frame_bytes = 40;
        layout.entries = 1;
    } else if (codec == codec_g729) {
        layout.frame_bytes = 10;
        layout.entries = 1;
    } else if (codec == codec_gsm) {
        // A 65-byte frame is the Microsoft pairing of two GSM frames (40 ms).
        if (payload_length > 0 && payload_length % 65 == 0) {
            layout.frame_bytes = 65;
            layout.entries = 4;
        } else {
            layout.frame_bytes = 33;
            layout.entries = 2;
        }
    } else {
        return false;
    }
    return true;
}

const uint8_t comfort_noise_payload_bytes[comfort_noise_payload_length] = {
    0x0A, 0x00, 0x1B, 0x35, 0x4E, 0x67, 0x7F, 0x95, 0xAA, 0xBD, 0xCD, 0xDC, 0xE8, 0xF2, 0xF8, 0xFD,
    0xFE, 0xFD, 0xF8, 0xF2, 0xE8, 0xDC, 0xCD, 0xBD, 0xAA, 0x95, 0x7F, 0x67, 0x4E, 0x35, 0x1B, 0x00,
};

str comfort_noise_payload() { return str(comfort_noise_payload_bytes, comfort_noise_payload_length); }

str build_rtp_header(bool marker, int payload_number, uint16_t sequence, uint32_t timestamp, const str& ssrc) {
    uint8_t h[12];
    h[0] = 0x80;
    h[1] = (uint8_t)((payload_number & 0x7F) | (marker ? 0x80 : 0));
    h[2] = (uint8_t)(sequence >> 8);
    h[3] = (uint8_t)sequence;
    h[4] = (uint8_t)(timestamp >> 24);
    h[5] = (uint8_t)(timestamp >> 16);
    h[6] = (uint8_t)(timestamp >> 8);
    h[7] = (uint8_t)timestamp;
    for (int i = 0; i < 4; i++) h[8 + i] = (uint8_t)ssrc.at(i);
    return str(h, 12);
}

uint16_t read_be16(const str& s, int offset) { return (uint16_t)((s.at(offset) << 8) | s.at(offset + 1)); }

uint32_t read_be32(const str& s, int offset) {
    return ((uint32_t)s.at(offset) << 24) | ((uint32_t)s.at(offset + 1) << 16) | ((uint32_t)s.at(offset + 2) << 8) |
           (uint32_t)s.at(offset + 3);
}

rtp_batch_step next_rtp_batch_step(rtimestamp due, rtimestamp now) {
    const rtimestamp step = rtimestamp::from_ms(10);
    const rtimestamp late_limit = rtimestamp::from_ms(40);
    rtp_batch_step result;
    result.due = due.value == 0 ? now + step : due + step;
    if (result.due >= now) {
        result.timer_at = result.due;
    } else if (now - result.due <= late_limit) {
        result.timer_at = now;
    } else {
        result.due = now + step;
        result.timer_at = now;
    }
    return result;
}
