// ECMA-323 feature events ("as-feature-event"): the do-not-disturb and the
// three forwarding states of an extension.
//
// Caller holds main_mutex. send_feature_event_notify is declared in
// messaging/account_events.h.
#pragma once

#include "core/str.h"

// The namespace of ECMA-323 edition 3's XML schema.
extern const char csta_ed3_namespace[];
str dnd_event_body(int account);
// kind: "forwardImmediate" (cfa), "forwardBusy" (cfb) or "forwardNoAns"
// (cfn, with its ring count).
str forwarding_event_body(int account, const char* kind);
// Seconds of cfn_timeout to rings of 5 seconds, rounded (0 for no number).
int ring_count_of(const str& timeout);
