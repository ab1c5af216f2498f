// The exchange with a calling-card server over SOAP and HTTP: the login of
// a caller's account (CallingCardLogin) and the request for talk time to a
// destination (CallingCardCredit). The card's `server` column holds the
// server's URL; an empty column means the card is checked locally.
//
// Caller holds main_mutex (the answers come back as jobs of the
// http_thread_queue worker).
#pragma once

#include "core/str.h"

// The fields of a server's answer.
struct calling_card_answer {
    str method;   // "CallingCardLogin", "CallingCardCredit", else empty or another name
    str call_id, pin, from, credit, destination;
    bool found = false;
    int duration = 0;
};

// Reads an answer; false when it is not a SOAP envelope.
bool parse_calling_card_answer(const str& body, calling_card_answer& answer);

// The completion of both requests: the context is the call object's row id.
void calling_card_web_callback(const str& context, const str& address, const str& path, int status,
                               const str& body, const str& content_type);
