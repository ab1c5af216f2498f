// Account and domain lookups: a host name, a user name, "user@domain", a
// SIP URI or a header address to a domain id and an account id; the
// account-type tests; the extension-setting getter; two counters; the audio
// language of an account; the texts shown for a header address in a domain.
//
// A disabled account (users.disabled "true") is never returned by the
// find_user family. Nothing here fails loudly: a missing row, column or name
// gives 0, false or the empty text. No lock of their own: the caller holds
// main_mutex.
#pragma once

#include "core/str.h"

class sip_uri;
class sip_address;

// Domain of a host name (lower-cased A-Z only), through domain_alias; a name
// no domain claims goes to the domain owning the alias "localhost"; 0 for
// the empty name or when neither exists.
int find_domain(const str& name);
// Account by the exact name of one of its aliases in the domain; with
// search_all, when the domain has no alias of that name, the first alias of
// any domain. A disabled match ends the search with 0.
int find_user(int domain, const str& name, bool search_all);
// The enabled account that has an alias of exactly that name, in any
// domain (the first in alias order; disabled ones are passed over); 0 when
// none.
int get_enabled_account_of_alias(const str& name);
// "user@domain" (runs of "@" count as one).
int find_user_at_domain(const str& text, bool search_all);
// The user part goes to the domain's global form first.
bool find_user_by_uri(const sip_uri& uri, int& account, int& domain);
bool find_user_by_address(const str& address, int& account, int& domain);

// The cell of the account's extensions record; empty when missing.
str get_extension_setting(int account, const str& column);
bool is_extension(int account);
bool is_acd(int account);
bool is_orbit(int account);
// users.type of the account is the type name; false for account 0 and
// below.
bool is_ivrnode(int account);
bool is_callingcard(int account);
bool is_hoot(int account);
bool is_hunt(int account);
// users.disabled is exactly "true".
bool is_user_disabled(int account);

int count_domain_registrations(int domain);
int count_extension_legs(int account);
str get_user_audio_language(int account, int domain);

// True when the address is neither a local account nor a plausible number
// (digits, an optional leading "+", at least three characters).
bool is_unknown_destination(const sip_address& address);
// The URI's user part when the address is local to the domain (or
// user=phone), else empty.
str local_user_of_address(const str& text, int domain);
str format_address_for_domain(const str& text, int domain);
str format_address_display(const str& text, int domain, const str& extra);
