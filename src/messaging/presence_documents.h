// Presence documents (PIDF with RPID) of one account and the first answer
// to a presence list subscription (RLMI). The calls and the do-not-disturb
// state travel in the note; the basic status is always "open".
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"
#include "messaging/dialog_records.h"

// The note: " from/to" per record in record order, " (DND)" for an
// extension in do-not-disturb, trimmed.
str presence_note(int account, const std::vector<dialog_record>& records);
// The PIDF document with that note (escaped).
str presence_document(int account, const std::vector<dialog_record>& records);
