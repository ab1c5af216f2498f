// Domain-wide administration operations that the account operations use:
// the deletion of a domain with all its data, the deletion of registrations
// by a column, and the cached account lists of the pages.
//
// A reduced form until the administration pages are built: the account
// lists are not cached yet (rebuilding them is only written down).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// Every name of the domain (so every account), its dial plans, trunks,
// registrations, address book, button profiles and the domains row; then
// the account lists of all domains are refreshed.
void delete_domain(int domain);
// Every registrations row whose column has the value, with delete_registration.
void delete_registrations_by_column(const str& column, const str& value);
// Rebuilds the domain's cached list of account names.
void rebuild_alias_list(int domain);
// rebuild_alias_list and update_button_users for every domain.
void refresh_domain_lists();
