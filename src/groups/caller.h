// Calls the exchange places itself ("caller"): camp-on callback, the
// message-waiting callback to a cell phone, click-to-dial with and without
// confirmation, wake-up calls and scheduled callbacks. create makes the call
// object (type "caller", idle, for the account, with its domain and audio
// language) and returns its row; a handler built on it with leg 0 then takes
// one starter. Each starter keeps its purpose in `is`, the seconds in `i2`,
// the destination in `i3` (and its own columns) and places the first leg
// with start; when that fails the call object ends with 486 "Busy Here".
//
// The dispatcher builds a handler for each later event of the call object,
// calls one operation and destroys it; the destructor writes back the
// changed columns (`is`, `i1` to `i6`) with one save, nothing when the row is
// gone or the call was handed to another type (cobj 0).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class caller {
public:
    caller(int cobj, int leg);   // leg 0: the call object's `leg`
    ~caller();
    caller(const caller&) = delete;
    caller& operator=(const caller&) = delete;

    static int create(int account, const str& from, const str& to);

    // Starters (the purposes).
    void start_camp(const str& destination, bool swap, int seconds);
    void start_mwi(const str& destination, int seconds);
    bool start_c2d(const str& destination, const str& second, const str& tag, int seconds);
    bool start_c2d2(const str& destination, const str& second, const str& tag, int seconds);
    void start_wakeup(const str& destination, const str& text, int seconds);
    void start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                  int seconds);
    // Places the first leg; true when the call is under way.
    bool start(const str& destination, const str& tag, bool auto_answer);

    // Events of the call object.
    bool on_answer(const str& call_id);
    void on_failure(int code, const str& call_id, const str& redirect);
    void on_dtmf(const str& digits);
    void on_timeout(const str& arg1, const str& arg2);
    void on_eof();
    bool on_hold(bool primary);

    // The prompt list the answered party hears for the purpose.
    str prompt();
    // Exchanges the call object's `from` and `to`.
    void swap_parties();
    // A "cb" call becomes an external call that asks for a number.
    void hand_to_extcall();

    // The handler's fields; 0 in cobj after a hand-over.
    str dialog_id;
    int cobj = 0;
    int leg = 0;
    bool swap = false;   // i6
    str is, i3, i4, i5;
    int i1 = 0, i2 = 0;

private:
    bool start_with(const char* purpose, const str& destination, int seconds, const str& tag, bool auto_answer);
    void snooze();
    str loaded_is, loaded_i1, loaded_i2, loaded_i3, loaded_i4, loaded_i5, loaded_i6;
};

// "H:M" five minutes after the local time hour:minute, wrapping at midnight.
str wakeup_snooze_time(int hour, int minute);
// The clock the wake-up prompt and the snooze read (seconds since 1970);
// tests set a fixed one, null restores the system clock.
void set_caller_clock(uint32_t (*clock)());
