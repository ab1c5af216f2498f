// Publication of an account's state to everything that watches it: its
// bound phone buttons, its dialog and presence subscriptions (directly or
// through a list), the queue display of an ACD queue, the active-call count
// of an extension and the long-poll web clients.
//
// Caller holds main_mutex.
#pragma once

#include "core/listeners.h"

// notify_account_watchers is declared in messaging/account_events.h.

// A new presence subscription for one account: its full state to that
// subscription.
void answer_account_subscribe(int account, int registration);

// An account's state or its buttons' states were published (last thing
// notify_account_watchers and refresh_button_states do): the web clients'
// call-state version is raised. The frame adds that (frame/wiring.cpp);
// main_mutex held.
extern constinit listeners<void()> call_state_changed;
