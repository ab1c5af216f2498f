// What messaging sends when an account's registrations or settings change
// (the consumers of config's events, added by the frame's wiring): the first
// notifications of a new subscription, the button and feature-event updates
// of a forwarding or do-not-disturb change, the administrators' mail about
// a registration.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

struct register_request;

// A new registrations row of the event package key: the message-waiting
// state, the watched dialogs or presence (the whole list for a subscriber
// that supports "eventlist"), the feature events; for a contact, one button
// configuration per "buttons" option tag.
void send_first_notifications(const register_request& r, const str& key, int from_account, int to_account, int row);
// A forwarding column (cfa, cfb, cfn, cfn_timeout) or dnd changed: the
// account's button states and its feature-event subscribers.
void announce_extension_presence(int account, const str& column, const str& value);
// "Registration status changed for <address>" to the administrators
// (setting email_regstatus governs it), with the text as body.
void mail_registration_status(int account, const str& text);
