// Small operations on accounts, aliases and domains that the pages, the form
// actions and call handling share: type tests, lookups of enabled accounts,
// enabling and disabling from the web, counting a domain's accounts by view.
//
// Locking: caller holds main_mutex.
#pragma once

#include "config/lookup.h"
#include "core/str.h"

class http_session;

// The type tests is_ivrnode, is_callingcard, is_hoot, is_hunt and
// is_user_disabled: config/lookup.h.

// The alias of that name in the domain, its account when enabled; with no
// such alias and fall_back set, get_enabled_account_of_alias; else 0.
int find_user_with_fallback(int domain, const str& name, bool fall_back);
// The account id of the alias in the domain when it is an extension, else "".
str get_extension_of_alias(const str& domain, const str& name);

// Enable or disable the account of the alias row (logged on the general
// facility, level 1); disabling an extension also removes its registrations
// in both directions (tuser and fuser).
void enable_user(int alias);
void disable_user(int alias);
// One dial_plan_entry row; the caller has checked its plan's domain.
void delete_dial_plan_entry(int entry);

// Entries of the domain's account index that the view shows: "all" or ""
// every entry; "a_extensions", "r_extensions", "u_extensions" the aliases of
// extensions (all, registered, unregistered); another text the aliases whose
// account type equals it. 0 for a domain without an index entry.
int count_domain_accounts(int domain, const str& view);
// The domain's alias names in row order, one blank between.
str domain_alias_names(int domain);
// The address's part after the first at sign (a run counts as one); when
// empty, the one name all domain aliases share, else "".
str get_address_domain(const str& address);
// "domains_name" and "domains_display_name" of the session's domain.
void load_domain_name_variables(http_session& session);
