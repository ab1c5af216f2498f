// The process-wide IP access list: address prefixes marked white (always
// allowed) or black (refused), and the blocking of addresses that make too
// many unauthenticated attempts in a short period.
//
// Every received SIP message, every datagram of the main loop's UDP
// services and every accepted TCP connection is checked with
// is_address_allowed before anything else is done with it. The SIP receive
// path reports an attempt for every request but SERVICE, OPTIONS and PING;
// the registrar, the dispatcher, the sending code, the call legs and the web
// server report successes. The fifth attempt (with the default settings)
// within blacklist_period milliseconds puts the single address on the black
// list and posts BlackListAdr; the control side lifts the block later.
//
// Locking: bw_mutex guards the lists and the failure records; every
// function takes it itself and no caller holds it. It is never held while
// calling out (the black entry and the event are made after it is released).
#pragma once

#include "core/mutex.h"
#include "core/str.h"
#include "core/time.h"

extern mutex bw_mutex;

enum { bw_black = 0, bw_white = 1 };

// The address bytes as '0'/'1' text, most significant bit first: 32
// characters for IPv4, 128 for IPv6. The key of a prefix of length n is its
// first n characters.
str bw_list_key(const str& address);

// Sets the entry of that prefix to the flag (1 white, 0 black). IPv4 takes
// the prefix lengths 32, 30, 29, 28, 27, 26, 25, 24, 16, 8, 0, IPv6 128, 64,
// 0; any other length or address size is ignored without a message.
void add_to_bw_list(const str& address, int prefix_length, int flag);
void remove_from_bw_list(const str& address, int prefix_length);
// Empties both lists and the failure records (tests, a full reload).
void clear_bw_lists();

// Address bytes (4 or 16): the longest prefix that has an entry decides;
// no entry at all allows. False for any other length.
bool is_address_allowed(const str& address);

// Accounts an attempt (success false) or a success of an address at the
// current monotonic time (a zero time never prunes). Reason names the
// protocol ("sip", "http") or is empty. White-listed addresses are never
// accounted.
void report_authentication_result(rtimestamp now, const str& address, bool success, const str& reason);

// Bounds of the failure accounting, which unauthenticated senders feed
// (forged source addresses cost an attacker nothing). Full records make
// room by forgetting the address with the fewest attempts, the oldest
// first; a full attempt list forgets its oldest attempt with the record it
// started. Black and white entries are never touched by either. Each bound
// is logged once while it holds.
constexpr int max_authentication_records = 32768;
constexpr int max_authentication_attempts = 4 * max_authentication_records;
// Blocks made by report_authentication_result; past the bound the oldest
// of them is lifted (logged once while the bound holds). Each costs a
// sender five forged datagrams, and nothing here lifts them otherwise.
constexpr int max_automatic_blocks = 16384;

// Numbers of failure records and of accounted attempts; for the status
// dump, read without the lock.
int authentication_failures_size();
int authentication_list_size();
