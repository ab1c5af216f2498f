// What the provisioning file servers ask of the plug-and-play descriptions:
// which entry answers a requested file name over a transport, the vendor of
// a phone's hardware address, the accounts bound to a phone, whether a
// User-Agent is a known phone, and the generation of a file.
//
// Entries are those of pnp_entries (provisioning/pnp_entries.h); the fields
// read here are "pattern" (the file-name pattern), "anonymous" ("true": no
// credentials needed) and "tftp", "http", "https" ("false" forbids that
// transport; anything else allows it).
//
// Caller holds main_mutex (the macs and users tables are read).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Hardware-address prefix (six upper-case hex digits) -> vendor name.
extern std::map<str, str> pnp_mac_ranges;
// User-Agent patterns of the phones that fetch their files by name.
extern std::vector<str> pnp_ua;

// A name matches a pattern of the same length in which "?" is any byte, "#"
// a hex digit and every other byte itself.
bool match_file_pattern(const str& name, const str& pattern);

// The key of the first entry (key order) whose non-empty pattern matches the
// name; empty when none matches or that entry forbids the transport
// ("tftp", "http", "https"). needs_credentials is set from that entry.
str find_pnp_file_entry(const str& name, const str& transport, bool& needs_credentials);

// The vendor of the first six hex digits of the address; empty when unknown.
str find_vendor_for_mac(const str& mac);

// The accounts bound to the hardware address in macs, ordered by account
// name; empty for an empty address.
std::vector<int> find_accounts_for_mac(const str& mac);

// Whether the User-Agent matches a pattern of pnp_ua.
bool is_pnp_user_agent(const str& user_agent);

// The file of the entry for the accounts; empty when there is none.
// Parameters read: "ip" (4 or 16 address bytes), "mac", "filename".
str generate_pnp_file(const std::vector<int>& accounts, const str& entry, const std::map<str, str>& parameters);

// The arguments of the last generate_pnp_file call and the number of calls.
struct pnp_generation {
    std::vector<int> accounts;
    str entry;
    std::map<str, str> parameters;
};
extern pnp_generation last_pnp_generation;
extern int pnp_generation_count;
