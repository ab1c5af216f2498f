// The plug-and-play description and what the provisioning file servers ask
// of it: which entry answers a requested file name over a protocol, the
// vendor of a phone's hardware address, whether a User-Agent is a known
// phone, the accounts bound to a phone, and the generation of a file.
//
// Caller holds main_mutex for all of them (the description's lists and the
// macs, users, extensions and pnp_parms tables); the entries themselves are
// in pnp_entries (config/pnp_entries.h), which any thread may read.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Hardware-address prefix as the description writes it -> vendor name.
extern std::map<str, str> pnp_mac_ranges;
// Regular expressions for the User-Agents of phones, in file order.
extern std::vector<str> pnp_ua;

// Reads a description ("plug-and-play" root): file entries, User-Agent
// expressions, MAC ranges and the provisioning parameters (pnp_parms rows,
// created for new names and marked active). A text with another root
// changes nothing. Entries of earlier loads stay unless replaced by name.
void load_pnp_description(const str& text);

// A name matches a pattern of the same length in which "?" is any byte, "#"
// a hex digit of either case and every other byte itself.
bool match_file_pattern(const str& name, const str& pattern);
bool is_hex_digit(unsigned c);

// The key of the first entry (name order) whose non-empty pattern matches
// the name, when it allows the protocol ("tftp", "http" or "https"); empty
// otherwise, and later entries are not tried. needs_account is set to "not
// anonymous" from the matching entry, left alone when none matches.
str find_pnp_file(const str& name, const str& protocol, bool& needs_account);

// The vendor of the first six characters of the MAC text in upper case
// (the whole text when shorter); empty when unknown.
str find_vendor_by_mac(const str& mac);

// Whether a pattern of pnp_ua, used as the rewrite rule "!<pattern>!m!"
// (case counts), gives a result for the User-Agent.
bool is_pnp_user_agent(const str& user_agent);

int pnp_entries_size();
int pnp_ua_size();

// The accounts of the phone with that MAC, ordered by account name (byte
// order): those bound in macs; else, for an unlisted phone, the first
// extension whose mac is "*" (bound to it for good: the MAC is written into
// its mac setting), else the first "?" extension that is registered. Empty
// for an empty MAC. The MAC is compared in upper case, and only twelve hex
// digits are ever bound.
std::vector<int> find_accounts_for_mac(const str& mac);

// The file of the entry for the accounts, expanded from the stored template
// of the entry's name; empty when the name is unknown or the template gives
// nothing. Parameters: "ip" (4 or 16 address bytes), "mac", "filename" and
// the query parameters. With tftp_log "true" a copy goes to
// "generated/<domain>/<account>/<filename>" for each account (mode 0600,
// directories 0700; skipped for a path part that would leave that
// directory, and for texts of 256 KiB or more); otherwise the text is logged
// at level 8 with its secret values masked.
str generate_pnp_file(const std::vector<int>& accounts, const str& entry, const std::map<str, str>& parameters);
