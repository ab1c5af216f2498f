// Paging and intercom groups (account type "hoots", settings in table
// `hoots`): a live page to the group's extensions (unicast, auto-answer) or
// to a multicast address, framed by the start and end tones, or a page
// recorded and delivered later (page_messages.h). The paging state is the
// call object's `is`: "i" calling, "a" start tone, "s" speaking, "d" end
// tone, "n" refused, "pr"/"dr" recording, "2r" delivering a stored page.
//
// The dispatcher builds a handler for each event from the call object's row
// (leg 0: the call object's `leg`), calls one operation and destroys it; the
// destructor writes back the changed columns (`is`, `if`, `i1` to `i3`) with
// one save, nothing when the row is gone.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

class hoot {
public:
    hoot(int cobj, int leg);
    ~hoot();
    hoot(const hoot&) = delete;
    hoot& operator=(const hoot&) = delete;

    // A call routed to the group.
    void on_new_call();
    // Events of the call object.
    void on_ringing();
    bool on_answer(const str& call_id);
    void on_failure(int code, const str& call_id, const str& redirect);
    void on_timeout(const str& arg1, const str& arg2);
    void on_eof();                 // on the caller's leg
    void on_member_eof(int leg);   // on a destination's leg
    void on_hangup(bool primary);
    bool on_hold(bool primary);

    void set_state(const str& state);
    // Answers the caller's leg with the file in a loop.
    void play(const str& file);
    void on_all_settled();
    void connect_answered();
    // A stored page (messages row) delivered by this call object.
    void play_message(int message);

    // The handler's fields.
    str dialog_id;
    int cobj = 0;
    int leg = 0;
    int group = 0;
    str is, if_, i1, i3;
    int i2 = 0;

private:
    std::vector<str> answered_ids() const;
    // The media-only leg to the group's multicast address; its Call-ID in i1.
    void open_stream(int settings);
    bool ring_destinations(const std::vector<int>& destinations, int caller_account, bool secure);
    str loaded_is, loaded_if, loaded_i1, loaded_i2, loaded_i3;
};

// Whether the calling account may page with this permission list: "*"
// admits everyone (trunk callers too), else the caller's name must match a
// blank-separated pattern of the list; an empty list admits nobody.
bool page_permitted(const str& permission, int caller_account);
