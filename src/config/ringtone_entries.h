// The ring tones: by tone name, the vendor lines that an outgoing leg tries
// in file order against the callee's User-Agent. The first line whose ua is
// empty or found (ignoring case) in the User-Agent decides: an empty value
// adds no header, otherwise the value, expanded with "{from-uri}" and
// "{to-uri}", goes into the header of its kind (0 Alert-Info, 1 Call-Info,
// 2 Answer-Mode).
//
// Loaded from the ring-tone description (load_ringtones, main_mutex held)
// and published whole: the SIP and media threads read ringtone_entries and
// the three tone names without a lock. Take the map with
// ringtone_entries.get() and keep that pointer while using it.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"
#include "config/published.h"

struct ringtone_vendor {
    str ua;        // regular expression searched in the callee's User-Agent; empty: every phone
    int kind = 0;  // 0 Alert-Info, 1 Call-Info, 2 Answer-Mode
    str value;     // header value template; empty: no header
};

struct ringtone {
    std::vector<ringtone_vendor> vendors;  // in file order
    bool intercom = false;
};

typedef std::map<str, ringtone> ringtone_map;

// Tone name -> tone, in byte order of the names.
extern published<ringtone_map> ringtone_entries;

// The name of the tone of one "type" of the description; empty until a
// description gives one. Reads as a str on any thread.
class ringtone_name {
public:
    operator str() const { return *name.get(); }
    void set(const str& value) { name.set(value); }

private:
    published<str> name;
};

// The tone that intercom, paging and auto-answer calls ring with ("intercom").
extern ringtone_name call_info_auto_answer;
// The tones of a call from a local extension ("internal") and from outside
// ("external").
extern ringtone_name ringtone_internal;
extern ringtone_name ringtone_external;

// Reads a ring-tone description ("ringtones" root). Nothing is emptied
// first: tones of earlier loads stay unless replaced by name, and the three
// names keep their values unless a tone of that type is read. A text with
// another root changes nothing.
void load_ringtones(const str& text);

int ringtone_entries_size();
