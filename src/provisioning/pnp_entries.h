// The plug-and-play descriptions as the SIP server reads them: one entry
// per provisioning file name with the elements of its description, and the
// plain template expander.
//
// pnp_entries is filled at start-up and on reload (before the SIP threads
// read it) and read without a lock of its own.
#pragma once

#include <map>

#include "core/str.h"

struct pnp_entry {
    std::map<str, str> fields;   // element name ("pnp-vendor", "pnp-url", ...) -> text
    str get(const char* name) const {
        auto it = fields.find(str(name));
        return it == fields.end() ? str() : it->second;
    }
};

// Provisioning file name -> entry, in name order.
extern std::map<str, pnp_entry> pnp_entries;

// The template with every "{name}" replaced by the value of its lower-case,
// trimmed name in the map; an unknown name gives an empty text. A "{"
// without its "}" is kept as it is.
str expand_template(const str& text, const std::map<str, str>& variables);
