// Delivery of event bodies to an account's devices (SIP NOTIFY through the
// link, or an HTTP POST to a device registered with an http or https
// contact) and the account's message-waiting state.
//
// Caller holds main_mutex. Nothing here waits for an answer.
#pragma once

#include "core/str.h"
#include "messaging/event_notify.h"

// To the one registration given, or (0) to the account's live
// registrations for the event; message-summary and check-sync fall back to
// the plain registrations.
void send_user_notify(int account, int registration, const str& event, const str& content_type, const str& body);
// "Messages-Waiting", "Message-Account" and (when known) "Voice-Message"
// lines of the account.
str mwi_summary_body(int account);
// The four counts of the account's stored messages as the message store
// counts them (load_message_list), as "new/heard (new urgent/heard urgent)".
str count_voice_messages(int account);

// Recounts the account's messages into `vm_indicator` when its `mwi` is not
// "false"; only a changed count is written, and the write announces it (one
// message-summary NOTIFY per change). True when it changed.
bool refresh_vm_indicator(int account);
// Completion of the event posts: the answer is not used.
void event_post_done(const str& context, const str& address, const str& path, int status, const str& body,
                     const str& content_type);
