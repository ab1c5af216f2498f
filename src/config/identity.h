// Account identity: the names under which an account is shown and
// addressed, the caller number it presents on trunks, its EPID, hot desking,
// and the caller's name from the address books.
//
// No lock of their own: the caller holds main_mutex. get_user_domain and
// get_trunk_caller_id may write cells of users.
#pragma once

#include "core/str.h"

str get_domain_name(int domain);
// "<sip:user@domain-name>", the domain name as stored, nothing escaped: the
// SIP URI of a number in a domain for calls the exchange places itself.
str format_domain_sip_uri(int domain, const str& user);
// The name of the account's primary alias.
str get_user_name(int account);
// The display texts of all the account's aliases, the primary one first.
str get_user_alias_displays(int account);
// The users.domain cell; when it is 0 or empty, the primary alias's domain,
// which is then written back into the cell.
int get_user_domain(int account);
// Primary alias name, "@", name of the alias's domain.
str get_user_address(int account);
// The printed "sip" URI of an alias (0: the primary alias).
str get_user_uri(int account, int alias);
// A given address unchanged in a domain whose canon is "false"; otherwise the
// account's own name-addr.
str get_user_name_addr(int account, const str& address);
str get_account_display_name(int account);
// The first ANI list entry without a trunk name, in global form; empty when
// none.
str get_user_ani(int account);
// The caller number to present on a trunk (0 for none).
str get_trunk_caller_id(int account, int trunk, bool identity, const str& proposed);
// Ten digits not yet used as an EPID.
str generate_epid();
// The account that has taken this extension as its desk, else the account.
int get_hot_desk_user(int account);
// The extension of the domain whose cfr is the name; 0 when none.
int find_hot_desk_extension(int domain, const str& name);
// The From address to show to the called account, with the caller's name
// from the called account's or the domain's address book; cmc receives the
// entry's cmc when an entry was found.
str lookup_address_book(const str& from, int domain, int called, str& cmc);
str get_address_book_name(int row);
