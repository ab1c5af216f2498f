// What the services below groups hand to it: the calls the exchange places
// itself ("caller" call objects) for voice's automatic, wake-up and
// calling-card callbacks and messaging's message-waiting call to a cell
// phone, the attendant's hand-over of a call to a group account, and the
// agent logins of a phone button. The frame adds these to the events of
// voice/voice_listeners.h and messaging/messaging_listeners.h.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// A "caller" call object of the account in camp mode to destination.
void start_camp_callback(int account, const str& from, const str& to, const str& destination, bool swap,
                         int seconds);
// A "caller" call object of the account: the wake-up call to destination.
void start_wakeup_caller(int account, const str& from, const str& to, const str& destination, const str& text,
                         int seconds);
// A "caller" call object of the account: the calling-card callback.
void start_callback_caller(int account, const str& from, const str& to, const str& destination,
                           const str& account_text, const str& name_account_text, const str& tag, int seconds);
// A "caller" call object of the account: the message-waiting call to the
// cell phone number.
void start_cell_mwi_caller(int account, const str& from, const str& to, const str& number, int seconds);
// The call object goes to the handler of the group account's type (hunts,
// conferences, orbits, hoots, acds); false for any other type.
bool hand_call_to_group(int cobj, int target, const str& type);
// A button logs the agent in to (out of) the queue, or every agent group of
// its domain for queue 0.
void agent_login_by_button(int account, int queue);
void agent_logout_by_button(int account, int queue);
