// The plug-and-play description as the SIP server and the file servers read
// it: one entry per provisioning file that can be generated, keyed by the
// file's name (which is also the name of its provisioning template), and the
// plain template expander.
//
// pnp_entries is published whole by the description loader (main_mutex
// held); any thread reads it without a lock: take the map with
// pnp_entries.get() and keep that pointer while using it.
#pragma once

#include <map>

#include "core/str.h"
#include "config/published.h"

struct pnp_entry {
    str encoding;          // "xml": the generator escapes the values it inserts
    str pattern;           // requested file names this entry answers (match_file_pattern)
    str vendor;            // phone vendor; the vendor of the parameters it creates
    str pnp_vendor;        // regular expression for a "ua-profile" subscription's "vendor"
    str pnp_model;         // the same for "model" (empty: any)
    str pnp_version;       // the same for "version" (empty: any)
    str pnp_url;           // template of the URL sent to such a subscription
    str pnp_content_type;  // content type of that answer's body
    bool tftp = true;      // may be fetched over TFTP
    bool http = true;      // over HTTP
    bool https = true;     // over HTTPS
    bool anonymous = false;  // may be served without identifying an account
};

typedef std::map<str, pnp_entry> pnp_entry_map;

// Provisioning file name -> entry, in byte order of the names.
extern published<pnp_entry_map> pnp_entries;

// Cuts the next "{...}" out of text: of several "{" before a "}" the last one
// opens, a "}" without an earlier "{" is literal. The inside is trimmed of
// blanks, tabs, CR and LF. False (outputs untouched) when none is left. The
// provisioning evaluator (provisioning/pnp_template.h) cuts with it too.
bool next_template_token(const str& text, str& leading, str& inside, str& trailing);

// The template with every placeholder (next_template_token) replaced by the
// value of its lower-case, trimmed inside in the map; an unknown name gives
// an empty text. Braces that form no placeholder are literal. No state: any
// thread.
str expand_template(const str& text, const std::map<str, str>& variables);
