// Accounts created or changed from a CSV text of the accounts page: a
// header line naming columns ("type", "alias" and any column of users or of
// the account's type table), then one account per line. The separator is
// detected from the first line. "dial_plan" and "profile" hold names,
// stored as row ids ("0" when unknown). "domain" and "id" are never taken
// from the text: an account stays in the session's domain and on its own
// record.
//
// Caller holds main_mutex. Both run under an account bulk guard.
#pragma once

#include "core/str.h"

class http_session;

// One account per record through create_user (its page variables report
// each refusal), with a new record in its type table.
void import_accounts_csv(const str& text, http_session& session);
// Every account that a record's "alias" column names in the session's
// domain gets the record's values; an account whose type is not the
// record's is skipped with a log line. Unknown names are logged at
// facility 3, level 5.
void update_accounts_csv(const str& text, http_session& session);
