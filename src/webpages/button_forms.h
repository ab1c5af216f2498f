// The button-profile forms: saving the keys of a profile (row by row or as
// CSV text), choosing a shared profile in the user portal, and telling the
// affected telephones to reload their keys.
//
// Locking: caller holds main_mutex (the form handler's thread).
#pragma once

#include "core/str.h"
#include "webpages/form_handler.h"

// "savebutton": the keys of the profile the form names ("button"), or of
// the user's personal profile (made on the first save) for a user session
// or "mode" "user". A profile of another domain than the session's is left
// alone with one log line. "csv" replaces every key; else the fields a, b,
// c, l + row id change, add (id 0) or delete (empty number) keys. The
// phones of every account using the profile are re-synchronised.
void save_buttons(http_session& session, const form_fields& form);

// "editbutton": the account (page variable "id") drops its personal
// profile and uses the shared profile "profile" (empty: none). A profile of
// another domain is refused.
void select_button_profile(http_session& session, const form_fields& form);

// Every registration of the account gets its button configuration and the
// event "check-sync;reboot=false", so the phone reloads its keys without a
// reboot.
void resync_account_phones(int account);

// A key number of the CSV form: "dnd" or a decimal number from 1 to 138.
bool is_valid_button_number(const str& number);
// For every button profile of the domain, the account named by each
// button's non-empty parameter (in the domain only) goes into the button's
// user column as its row id, "0" when it names none; main_mutex held.
void update_button_users(int domain);
