// The call-type handler of IVR nodes ("ivrnode"): an announcement, the
// caller's keys collected and matched against the node's rewrite rules, and
// the result sent on as a destination, run as an action list, or posted to
// an outside IVR service whose answer names the destination.
//
// Built for one event from the call object's row (leg 0: the primary leg);
// the destructor writes back the changed IVR columns (is, i1, if) and saves
// the row once, unless the call was handed on meanwhile.
//
// Caller holds main_mutex (the http_thread_queue worker).
#pragma once

#include "core/str.h"
#include "voice/service_call_row.h"

// The collected input keeps only its newest symbols: with an announcement
// that loops, every end adds one, and every symbol runs the rules again over
// the whole input.
const int ivr_input_limit = 256;

class ivrnode : private service_call_row {
public:
    ivrnode(int cobj, int leg) : service_call_row(cobj, leg) {}
    ivrnode(const ivrnode&) = delete;
    ivrnode& operator=(const ivrnode&) = delete;

    // The call has just been routed to the node.
    void start();
    // What the routing code calls for a new call: start.
    void on_new_call(const str& text);
    // One key, or the node's own symbols "E" (end of the announcement) and
    // "T" (the input timer).
    void on_dtmf(const str& key);
    void on_eof();
    void on_timeout(const str& kind, const str& arg);
    // A match result: sent on, run through the node's action list, or
    // posted to its service URL (with_service), else sent on; an empty
    // result without service ends the call with 486.
    void handle_result(const str& result, bool with_service);

private:
    bool play_next();
    void start_timeout();
    bool initial_match(const str& rules, const str& text);
    void hangup_busy();
    str announcement();
    void send_on(const str& destination);
    void run_actions(const str& items, const str& result);
    void ask_service(const str& url, const str& result);

};

// The first non-empty result of a blank-separated rule list applied to the
// text; empty when no rule gives one.
str ivr_apply_rules(const str& rules, const str& text);

// The last Destination of Envelope/Body/IVROutput (names in any case and
// with any prefix, the value entity-decoded); empty when the answer holds
// none or is no such document.
str ivr_output_destination(const str& body);

// Completion of the IvrInput request; context is the call object's id.
void ivrnode_web_callback(const str& context, const str& address, const str& path, int status, const str& body,
                          const str& content_type);
