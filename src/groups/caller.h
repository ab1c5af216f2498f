// Calls the exchange places itself ("caller"). create makes the call object
// (type "caller", idle, for the account, with its domain and audio language)
// and returns its row; a handler built on it with leg 0 then takes one
// starter. Each starter keeps its purpose in `is`, the seconds in `i2`, the
// destination in `i3` (and its own columns) and places the first leg with
// start; when that fails the call object ends with 486 "Busy Here".
//
// Caller holds main_mutex.
#pragma once

#include "groups/group_handler_standin.h"

TOLVARD_GROUP_HANDLER(caller,
    static int create(int account, const str& from, const str& to);
    void start_camp(const str& destination, bool swap, int seconds);
    void start_mwi(const str& destination, int seconds);
    void start_wakeup(const str& destination, const str& text, int seconds);
    void start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                  int seconds);
    bool start(const str& destination, const str& tag, bool auto_answer);)
