// The call-type handlers of the group services: hunt groups ("hunt"),
// conferences ("conference"), park orbits ("orbit"), hoot lines ("hoot")
// agent groups ("acd") and calls the exchange places ("caller"). Each is built for one event from the call
// object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The operations the call objects' events reach, by the call object's type.
// Results: on_answer and on_connected whether the call is to be connected
// now, on_hold whether the other party hears music.
#define TOLVARD_GROUP_HANDLER(name, ...)                                       \
    class name {                                                               \
    public:                                                                    \
        name(int cobj, int) : cobj_(cobj) {}                                   \
        name(const name&) = delete;                                            \
        name& operator=(const name&) = delete;                                 \
        void on_new_call();                                                    \
        void on_ringing();                                                     \
        bool on_answer(const str& call_id);                                    \
        bool on_connected(const str& call_id);                                 \
        void on_failure(int code, const str& call_id, const str& redirect);    \
        void on_hangup(bool primary);                                          \
        void on_dtmf(const str& key);                                          \
        bool on_hold(bool primary);                                            \
        void on_eof();                                                         \
        void on_member_eof(int leg);                                           \
        void on_timeout(const str& arg1, const str& arg2);                     \
        str moh_source();                                                      \
        __VA_ARGS__                                                            \
                                                                               \
    private:                                                                   \
        int cobj_;                                                             \
    };

TOLVARD_GROUP_HANDLER(hunt)
// add_caller: the account's call (this call object) joins the room.
TOLVARD_GROUP_HANDLER(conference, void add_caller(int account);)
TOLVARD_GROUP_HANDLER(orbit)
TOLVARD_GROUP_HANDLER(hoot)
// offer_next_call: unless a call of the same queue is being offered, the
// queue's next waiting call is offered to the agents.
TOLVARD_GROUP_HANDLER(acd, void offer_next_call();)
// Calls the exchange places itself ("caller"). create makes the call object
// (type "caller", idle, for the account, with its domain and audio language)
// and returns its row; a handler built on it with leg 0 then takes one
// starter. Each starter keeps its purpose in `is`, the seconds in `i2`, the
// destination in `i3` (and its own columns) and places the first leg with
// start; when that fails the call object ends with 486 "Busy Here".
TOLVARD_GROUP_HANDLER(caller,
    static int create(int account, const str& from, const str& to);
    void start_camp(const str& destination, bool swap, int seconds);
    void start_mwi(const str& destination, int seconds);
    void start_wakeup(const str& destination, const str& text, int seconds);
    void start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                  int seconds);
    bool start(const str& destination, const str& tag, bool auto_answer);)

#undef TOLVARD_GROUP_HANDLER
