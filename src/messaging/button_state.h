// Phone buttons as the publications of an account reach them: the button
// profile of an account and the state of one button sent to its phones.
//
// Caller holds main_mutex.
#pragma once

// The button_lists row whose user is the account, else extensions.profile
// (0: none).
int get_button_profile(int account);
// Sends the state of one button to the phones of its profile's owners;
// force when a subscription has just been accepted.
void push_button_state(int button, bool force);
