// The value variables of the provisioning templates (addresses and ports of
// the exchange as the phone sees them, URLs, account credentials, domain
// settings, dial plan, buddies, multicast paging, buttons, settings and
// address-book fields). Caller holds main_mutex (the tables and settings).
// The transport names are read by transport_from_name (sipserver/trunk_identify.h).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

// The N-th multicast paging group of the account's domain (counted over the
// multicast groups only): kind 0 its address, 1 its port, 2 both, 3 the
// packet size setting. Empty when the groups run out, and when the account
// is not in that group's member list.
str get_multicast_paging_value(int account, int64_t n, int kind);

// The type of button `number` for the account: the type of the last buttons
// row of that number in the account's button profile within its domain;
// empty when no row counts.
str get_account_button_type(int account, const str& number);

// What one placeholder of a level sees of its surroundings.
struct pnp_variable_context {
    const str* encoding;
    const std::vector<int>* accounts;
    const std::map<str, str>* attributes;
    int account;        // the level's account (an adrbook row inside an address-book pass); 0: none
    bool mask_secrets;  // write "****" for the secret variables (the log copy)
};

// Writes the value of the variable `key` (word 0 in lower case) into out and
// returns true when the key is a value variable usable at this level; false
// for names this engine does not know and for names that need an account
// at a level without one. words are the placeholder's words (word 0 first),
// inside its whole trimmed text.
bool write_pnp_variable(const str& key, const std::vector<str>& words, const str& inside,
                        const pnp_variable_context& c, str& out);

// Whether the variable writes a secret (password, PIN, hash of one): the log
// copy of a generated file masks these values.
bool is_secret_pnp_variable(const str& key);
