// Which button profile an account's phones show: its personal profile (the
// button_lists row whose user is the account), else the shared one its
// extension names. Read by the phone buttons (messaging), the provisioning
// variables and the profile pages alike, so it lives with the tables.
//
// Caller holds main_mutex.
#pragma once

// The button_lists row whose user is the account, else extensions.profile
// (0: none).
int get_button_profile(int account);
