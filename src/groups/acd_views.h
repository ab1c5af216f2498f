// Agent groups: read-only views for the people who watch a queue - the
// newest finished calls and the current calls as HTML table rows, the state
// of an agent as one word, and the XML phone directory of the current calls
// that the phones named in the queue's `im` display.
//
// Caller holds main_mutex; nothing here writes a table.
#pragma once

#include "core/str.h"

// Up to max rows of the queue's newest `cdri` records, newest first (none
// for max below 1).
void acd_recent_calls_html(str& out, int queue, int max);

// The history rows of the queue's administration page: the same rows as
// acd_recent_calls_html, returned.
str acd_history_html(int queue, int max_rows);

// One row per current call of the queue in call-object order: From, To,
// the caller's text for its state ("connected", "ringing", any other) and
// the time in the current segment as minutes:seconds.
void acd_calls_html(str& out, int domain, int queue, const str& connected, const str& ringing, const str& other);

// The state word of the agent named in the domain, with the recovery time
// of the queue's `acds` row; empty when the name is no account there.
void acd_agent_status(str& out, int acds_row, const str& name, int domain);

// The first that applies: "dnd", "not registered", "recovering" (fewer than
// recovery seconds since the account's last call ended), "in call",
// "available".
void acd_agent_state(str& out, int agent, int recovery);

// The "VakoIPPhoneDirectory" document of the queue's current calls: ringing
// calls first, then waiting, then connected ones; empty without calls.
void acd_phone_directory_xml(str& out, int domain, int queue);
