// The per-domain account index (alias rows in name order) that the account
// lists and the button keys read, and the removals that keep it and the
// tables consistent: a domain with all its data, registrations by a column.
//
// Locking: caller holds main_mutex; the index has no lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

// Per domain row id: its user_alias row ids in byte order of the alias name
// (equal names: the row met last in ascending row order). A domain never
// refreshed has no entry; readers take a domain's vector and never change it.
extern std::map<uint32_t, std::vector<int32_t>> domain_account_index;

// Index refreshes written down, oldest first (at most the newest 1024).
extern std::vector<str> admin_requests;

// Every name of the domain (so every account), its dial plans, trunks,
// registrations, address book, button profiles and the domains row; then
// every domain's index entry is rebuilt.
void delete_domain_data(int domain);
// Every registrations row whose column has the value, with delete_registration.
void delete_registrations_by_column(const str& column, const str& value);
// Rebuilds (creates) the domain's entry of domain_account_index.
void refresh_domain_account_index(int domain);
// Empties the index, then rebuilds every domain's entry in id order and
// re-binds its button keys (domain_accounts_changed).
void refresh_all_domain_account_indexes();
// Removes the domain's entry.
void forget_domain_account_index(int domain);
