// What the account operations and the registrar ask of voicemail, presence
// and notifications: the recording paths of an account, the button profile
// removal, and the announcements of an account's state to its devices
// (button states, feature events, message waiting, dialog and presence
// state, resource lists, button configuration, the status e-mail).
//
// Every announcement is written down in messaging_requests ("update_mwi 5
// 0"), the newest 1024, so the publications of a call can be followed in
// order. The button states, the button configuration and the status e-mail
// are only written down (a reduced form until buttons and account e-mails
// are built); the others are sent: notify_account_watchers
// (account_watchers.cpp), the list answers (dialog_documents.cpp,
// presence_documents.cpp), update_mwi (event_delivery.cpp) and
// send_feature_event_notify (feature_events.cpp).
//
// Locking: caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// Deletes every buttons row of the profile, then its button_lists row.
void delete_button_profile(int profile);

// Announcements asked for, oldest first, at most the newest
// 1024 (one line each:
// the operation's name and its arguments).
extern std::vector<str> messaging_requests;
// Writes one line down in messaging_requests.
void note_messaging_request(const str& line);

void refresh_button_states(int account);
// Flags in this order: do-not-disturb, forward always, forward on busy,
// forward on no answer; registration 0 means every subscribed device.
void send_feature_event_notify(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration);
void update_mwi(int account, int registration);
// The status e-mail (defined in account_notices.cpp; sent, not only written down).
void send_extension_status_email(int account);
void notify_account_watchers(int account, int registration);
// The first NOTIFY of a new "dialog" / "presence" subscription that accepts
// resource lists.
void answer_dialog_list_subscribe(int subscriber, int registration);
void answer_presence_list_subscribe(int subscriber, int registration);
void push_button_config(int registration);
