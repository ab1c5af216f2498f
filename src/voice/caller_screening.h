// What the attendant and the groups ask about a caller before putting the
// call through: lists, anonymity, do-not-disturb, camp-on, cell phones.
// They only read tables.
//
// Caller holds main_mutex.
#pragma once
#include "config/cell_numbers.h"
#include "core/str.h"

// The type of the first address-book entry for the number: the account's
// own entries first (then in the account's own domain), else the domain's
// shared entries (empty user); empty when none matches. Account 0 reads
// only the domain's list. The number is compared as stored.
str adrbook_number_type(int account, const str& number, int domain);

// A From header (or number) of an anonymous caller; the test is
// case-sensitive, so "ANONYMOUS" alone is not anonymous.
bool is_anonymous_caller(const str& from);

// Whether the callee's do-not-disturb applies to this caller: always for
// caller 0; otherwise unless the caller's break-through list (disturb)
// covers the callee.
bool is_dnd_for_caller(int callee, int caller);

// True when the account could take a new call now: not in do-not-disturb,
// a registered device, a free line.
bool extension_is_reachable(int account);

// find_account_by_cell (config/cell_numbers.h): the owner of a cell number.

// Whether the caller of the call object may wait for the busy callee.
bool camp_on_allowed(int cobj, int leg, int domain, int callee);

// The leg belongs to a local extension whose admin is "true".
bool caller_is_admin(int leg);

// The user part of the call object's From in the domain's global form;
// empty when the From has none.
str caller_global_number(int cobj, int domain);
