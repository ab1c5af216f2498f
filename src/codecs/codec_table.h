// The codec ids of the media side and the codec preference.
//
// A codec id is a small integer handed out at run time, one per RTP map name
// (lower-case encoding name and clock rate joined by "/", no channel count),
// in order of first registration from 1; -1 means no codec. They are not RTP
// payload numbers: a codec_mapping translates payload numbers and codec ids
// for one side and carries a preference list of codec ids.
//
// Locking: the registry and local_codec_maping have no lock of their own.
// init_codecs fills them before the SIP and media threads start; afterwards
// callers hold srv_run_mutex (names learned from remote SDP, the rebuild of
// the preference list).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Ids of the supported codecs, set by register_codecs (-1 before).
extern int codec_dtmf, codec_ulaw, codec_alaw, codec_gsm, codec_g726, codec_linear, codec_g722, codec_g729,
    codec_cn;

// At most this many names are registered. A name learned past the cap gets
// codec_overflow_id, one id that no codec decodes and that get_codec_name
// does not name; ids already handed out never change.
constexpr int codec_name_cap = 256;
int codec_overflow_id();

// The id of an RTP map name; registers a new name (never fails).
int get_codec_id(const str& name);
// The registered name of an id; empty when unknown.
str get_codec_name(int codec);
// The id a codec token of a setting or control command means (a payload
// number known to local_codec_maping, or a codec name); -1 when none.
int parse_codec_name(const str& token);

class codec_mapping {
public:
    void add(int payload, int codec);
    int get_payload(int codec) const;   // -1 when none
    int get_codec(int payload) const;   // -1 when none
    void clear();

    std::map<int, int> payload_to_codec;
    std::map<int, int> codec_to_payload;
    std::vector<int> preference;        // codec ids, duplicates allowed
};

void clear_codec_list(std::vector<int>& list);

extern codec_mapping local_codec_maping;
int get_local_payload(int codec);
int get_local_codec(int payload);

// Registers the nine names of the supported codecs and enters their static
// payload numbers into local_codec_maping; once (later calls do nothing).
void register_codecs();

// Rebuilds the preference list of local_codec_maping from the setting
// codec_preference (read through get_setting, which delivers payload
// numbers), telephone events last. Registers the codecs first when that has
// not happened yet.
void load_codec_preference();
// The preference list of a text of codec tokens (blank-separated; tokens
// that name no codec are skipped), codec_dtmf appended.
void parse_codec_preference(const str& text, std::vector<int>& list);

// The preference list as RTP payload numbers, telephone events (101) last.
std::vector<int> local_codec_preference();
