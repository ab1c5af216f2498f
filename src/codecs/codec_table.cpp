// The registry of codec names, the payload maps and the preference list.
#include "codecs/codec_table.h"

#include "config/settings.h"

int codec_dtmf = -1, codec_ulaw = -1, codec_alaw = -1, codec_gsm = -1, codec_g726 = -1, codec_linear = -1,
    codec_g722 = -1, codec_g729 = -1, codec_cn = -1;

codec_mapping local_codec_maping;

// get_codec_id fills both maps together, so each registered name has one id and the reverse. The
// overflow id is in neither.
static std::map<str, int> codec_ids_by_name;
static std::map<int, str> codec_names_by_id;
static int next_codec_id = 1;
// Handed out once, the first time a name arrives past the cap.
static int overflow_id = -1;

static const str g729a_name("g729a/8000"), g729_name("g729/8000"), g729a_word("g729a"), g729_word("g729");

static str lower_ascii(const str& text) {
    str out(text);
    int n = out.length();
    for (int i = 0; i < n; i++) {
        unsigned c = out.at(i);
        if (c >= 'A' && c <= 'Z') out.set_at(i, byte(c + 32));
    }
    return out;
}

int codec_overflow_id() { return overflow_id; }

// Brings the name to one spelling before the lookup: "G729A/8000/1" is lowered, loses its channel
// count and ends as "g729/8000".
int get_codec_id(const str& name) {
    str key = lower_ascii(name);
    int slash = key.find("/");
    if (slash >= 0) {
        // Drop a channel count: "encoding/rate/channels" is "encoding/rate".
        int second = key.substr(slash + 1).find("/");
        // second counts from after the first slash. In "opus/48000/2" slash is 4 and second is 5,
        // so the first 10 characters stay.
        if (second >= 0) key = key.left(slash + 1 + second);
    }
    // Must follow the removal of the channel count, or "g729a/8000/1" would not match.
    if (key == g729a_name) key = g729_name;
    auto it = codec_ids_by_name.find(key);
    if (it != codec_ids_by_name.end()) return it->second;
    // Every rtpmap of every remote SDP lands here: past the cap the name is
    // not kept, so the registry cannot grow without end.
    if ((int)codec_ids_by_name.size() >= codec_name_cap) {
        // Drawn from the same counter as the others, so it cannot equal a registered id.
        if (overflow_id < 0) overflow_id = next_codec_id++;
        return overflow_id;
    }
    int id = next_codec_id++;
    codec_ids_by_name.emplace(key, id);
    codec_names_by_id.emplace(id, key);
    return id;
}

str get_codec_name(int codec) {
    auto it = codec_names_by_id.find(codec);
    return it == codec_names_by_id.end() ? str() : it->second;
}

// Optional blanks, an optional "-", digits, optional blanks; the value is
// only needed for payload numbers, so long digit runs saturate.
static bool parse_integer(const str& token, int& value) {
    int i = 0, n = token.length();
    while (i < n && token.at(i) == ' ') i++;
    bool negative = false;
    if (i < n && token.at(i) == '-') {
        negative = true;
        i++;
    }
    int digits = 0;
    long long v = 0;
    while (i < n && token.at(i) >= '0' && token.at(i) <= '9') {
        if (v < 1000000000) v = v * 10 + (token.at(i) - '0');
        digits++;
        i++;
    }
    while (i < n && token.at(i) == ' ') i++;
    // Text such as "8k" or a lone "-" is not a number; parse_codec_name then tries it as a name.
    if (digits == 0 || i != n) return false;
    value = int(negative ? -v : v);
    return true;
}

// Tries a token as a payload number, then as the encoding part of a registered name, then as one
// of the fixed words. A number without a local mapping gives -1 at once and is not tried as a
// name.
int parse_codec_name(const str& token) {
    int number = 0;
    if (parse_integer(token, number)) return get_local_codec(number);
    str word = lower_ascii(token);
    if (word == g729a_word) word = g729_word;
    for (const auto& [name, id] : codec_ids_by_name) {
        int slash = name.find("/");
        str encoding = slash >= 0 ? name.left(slash) : name;
        if (encoding == word) return id;
    }
    // Holds pointers to the ids, not their values: the table is initialized only once, possibly
    // while the ids are still -1.
    static const struct {
        const char* word;
        int* codec;
    } fixed[] = {{"ulaw", &codec_ulaw}, {"alaw", &codec_alaw}, {"gsm", &codec_gsm},   {"cn", &codec_cn},
                 {"g729", &codec_g729}, {"g726-32", &codec_g726}, {"g722", &codec_g722}};
    for (const auto& f : fixed)
        if (word == f.word) return *f.codec;
    return -1;
}

// Each map keeps the last entry for its key. The two mirror each other only while payload numbers
// and codecs pair one to one.
void codec_mapping::add(int payload, int codec) {
    payload_to_codec[payload] = codec;
    codec_to_payload[codec] = payload;
}

int codec_mapping::get_payload(int codec) const {
    auto it = codec_to_payload.find(codec);
    return it == codec_to_payload.end() ? -1 : it->second;
}

int codec_mapping::get_codec(int payload) const {
    auto it = payload_to_codec.find(payload);
    return it == payload_to_codec.end() ? -1 : it->second;
}

void codec_mapping::clear() {
    payload_to_codec.clear();
    codec_to_payload.clear();
    preference.clear();
}

void clear_codec_list(std::vector<int>& list) { list.clear(); }

int get_local_payload(int codec) { return local_codec_maping.get_payload(codec); }
int get_local_codec(int payload) { return local_codec_maping.get_codec(payload); }

void register_codecs() {
    // codec_dtmf is the first id set and so marks that registration has begun.
    if (codec_dtmf >= 0) return;
    codec_dtmf = get_codec_id(str("telephone-event/8000"));
    codec_ulaw = get_codec_id(str("pcmu/8000"));
    codec_alaw = get_codec_id(str("pcma/8000"));
    codec_gsm = get_codec_id(str("gsm/8000"));
    codec_g726 = get_codec_id(str("g726-32/8000"));
    codec_linear = get_codec_id(str("l16/8000"));
    codec_g722 = get_codec_id(str("g722/8000"));
    codec_g729 = get_codec_id(str("g729/8000"));
    codec_cn = get_codec_id(str("cn/8000"));
    // codec_linear is given no payload number, so get_local_payload returns -1 for it.
    local_codec_maping.add(0, codec_ulaw);
    local_codec_maping.add(8, codec_alaw);
    local_codec_maping.add(3, codec_gsm);
    local_codec_maping.add(2, codec_g726);
    local_codec_maping.add(9, codec_g722);
    local_codec_maping.add(101, codec_dtmf);
    local_codec_maping.add(18, codec_g729);
    local_codec_maping.add(13, codec_cn);
}

static bool is_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static str strip(const str& text) {
    int a = 0, b = text.length();
    while (a < b && is_blank(text.at(a))) a++;
    while (b > a && is_blank(text.at(b - 1))) b--;
    return text.substr(a, b - a);
}

void load_codec_preference() {
    // Payload numbers in the setting resolve through local_codec_maping; with that still empty,
    // those tokens would be skipped.
    register_codecs();
    parse_codec_preference(get_setting(s_codec_preference), local_codec_maping.preference);
}

// The text "8 0 18" gives codec_alaw, codec_ulaw, codec_g729 and then codec_dtmf; an empty text
// gives codec_dtmf alone.
void parse_codec_preference(const str& text, std::vector<int>& list) {
    clear_codec_list(list);
    str rest = strip(text);
    while (!rest.empty()) {
        int end = 0, n = rest.length();
        while (end < n && rest.at(end) != ' ') end++;
        int codec = parse_codec_name(rest.left(end));
        if (codec != -1) list.push_back(codec);
        // rest never starts with a blank, so each pass removes at least one character and the loop
        // ends.
        rest = strip(rest.substr(end));
    }
    list.push_back(codec_dtmf);
}

// Keeps the order of the list, which is the order of preference.
std::vector<int> local_codec_preference() {
    std::vector<int> out;
    for (int codec : local_codec_maping.preference) out.push_back(get_local_payload(codec));
    return out;
}
