// Phone buttons: the button profile of an account, the state-line block of
// one button as a phone shows it, and its delivery to the phones of the
// profile's owners (push_button_config and refresh_button_states, declared
// in account_events.h, are in button_delivery.cpp too).
//
// A block is one line per non-empty value, "<letter>=<value>\r\n", in the
// order k c x i b n a l m s f d o (the key line always), then an empty line.
// CR, LF and NUL inside a value become blanks: labels and parties come from
// forms and SIP headers and must not add lines (keys) of their own.
//
// Caller holds main_mutex. Rendering a "shared" key may release a CO-line
// seizure older than setting seize_timeout (and tell the line's watchers).
#pragma once

#include "config/button_profiles.h"
#include "core/str.h"

// The computed values of one button; empty ones are not sent.
struct button_state {
    str key;         // k: buttons.number
    str state;       // c: on, off, hold, pickup, park
    str kind;        // x: flag, line, queue, group, ext, mwi
    str party;       // i: user part of the other party
    str direction;   // b: in, out
    str number;      // n: what the key calls or sends
    str action;      // a: invite, message, seize, release
    str label;       // l
    str messages;    // m: new/old message counts
    str status;      // s: "dnd", "offline" or both
    str forwarding;  // f: "always <cfa>" or "busy <cfb>"
    str display;     // d: first and display name
    str location;    // o: local, remote
};

// get_button_profile (config/button_profiles.h): the profile of an account.

// A new shared profile of the domain (nothing for domain 0); its row id.
int create_button_profile(int domain, const str& name);
// A shared copy of the profile under the new name, with a copy of each of
// its keys (nothing for profile 0); the new profile's row id.
int copy_button_profile(int profile, const str& name);

// "none" and "speed": keys whose state never changes.
bool is_static_button_type(const str& type);
// "dnd", "login", "redirect" and "cell": keys that show their owner's state.
bool is_owner_button_type(const str& type);

// The block of one buttons row as seen by the owner account (0: none).
str button_state_lines(int button, int owner);
// The block text of computed values.
str button_state_text(const button_state& s);
// The state of a watched account for the "extension", "long", "blf" and
// "queue" keys (extended: label, status, messages, display name and
// forwarding too). Writes only some of the values.
void resource_state(int account, bool extended, button_state& s);

// Sends the state of one button to the phones of its profile's owners;
// force when a subscription has just been accepted.
void push_button_state(int button, bool force);
