// Domain-wide administration operations that the account operations and
// the pages use: the per-domain account index (alias rows in name order),
// the removal of an alias chosen in the accounts list, the removal of a
// domain with all its data, the deletion of registrations by a column.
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

// Every name of the domain (so every account), its dial plans, trunks,
// registrations, address book, button profiles and the domains row; then
// every domain's index entry is rebuilt.
void delete_domain_data(int domain);
// Every registrations row whose column has the value, with delete_registration.
void delete_registrations_by_column(const str& column, const str& value);
// Rebuilds (creates) the domain's entry of domain_account_index.
void refresh_domain_account_index(int domain);
// Empties the index, then rebuilds every domain's entry in id order and
// re-binds its button keys.
void refresh_all_domain_account_indexes();
// Removes the domain's entry.
void forget_domain_account_index(int domain);
// One checked alias of the accounts list: the whole account when it is the
// primary alias and the domain's delete_alias is "true", else the alias.
void delete_selected_alias(int alias);
