// Session descriptions: sdp with its media lines m_line.
//
// Attribute lines are kept as whole text lines; codecs, rtpmap, fmtp,
// crypto and the like are composed and read by the call legs. The address
// family is written as the placeholder "{x-pre-ipv}", which the message
// printer fills per destination. No lock of its own (srv_run_mutex).
#pragma once

#include <vector>

#include "core/str.h"

class m_line {
public:
    str media_type;               // "audio", "video", "image" ...
    str port;                     // as written, a "/count" included
    str protocol;                 // "RTP/AVP", "RTP/SAVP", "udptl" ...
    std::vector<str> formats;
    std::vector<str> attributes;  // whole lines of the section, directions excepted
    str direction;                // "a=sendrecv" ... ; empty when none

    // For each "a=NAME:..." line (at least three bytes long), in order, the
    // text after the first ":"; names compared with letter case.
    std::vector<str> get_attribute_values(const str& name) const;
    // The kind of stream a further media line carries between legs: 1 for
    // "image" over "udptl", 2 for "video" over "RTP/AVP" or "RTP/SAVP", 0
    // for everything else.
    int media_kind() const;

    static const str m_audio;     // "audio"
    static const str m_video;     // "video"
    static const str m_image;     // "image"
    static const str m_t38;       // "t38"
};

class sdp {
public:
    // The offer/answer role of a description the leg sends: a_offer,
    // a_answer or empty. Never printed.
    str kind;
    str origin_user;
    str session_id;
    str session_version;
    str origin_address;
    str timing;
    str session_name;
    str bandwidth;                // empty: no "b=" line
    str connection_address;
    std::vector<str> attributes;  // session "a=" lines, directions excepted
    std::vector<m_line> media;

    sdp();                        // "-", a random session id, "0 0", "-"
    explicit sdp(const str& text);

    void clear();
    // The description as text. Without crypto allowed, "a=crypto" lines of
    // the media sections are left out (SDES keys only go over TLS).
    str print(bool crypto_allowed) const;

    // Direction of the first audio line without "a="; "sendrecv" when there
    // is no audio line.
    str audio_direction() const;
    void set_audio_direction(const str& word);
    bool lacks_formats() const;

    static const str a_offer;     // "offer"
    static const str a_answer;    // "answer"
};
