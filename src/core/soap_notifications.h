// The SOAP messages the exchange posts to outside application servers: the
// IVR node's input, the agent group's reports, and the calling-card and
// agent-availability bodies. Each writer returns the whole envelope; the
// children go in the order the servers read, whatever the argument order.
// Values are XML-escaped, except the numbers (Duration) and the agent
// group's own words (State, Reason), which are written as they are.
// No state: any thread.
#pragma once

#include <cstdint>

#include "core/str.h"

// What the agent group's reports say of one queued call (groups reads it
// from the stored call-object row at the moment of posting).
struct acd_call_info {
    str call_id;         // the call object's Call-ID
    str from;
    str to;
    str state;           // the given state, else the call's `is`
    str extension;       // address of the account in `ia`, empty for none
    int32_t duration = 0; // whole seconds since the segment start `ss`
    str agent;           // name of the account in `i3`, empty for none
    str reason;          // empty when none was given
};

str soap_body_ivr_input(const str& call_id, const str& output, const str& from, const str& to,
                        const str& ip_address);
// Extension, Agent and Reason only when not empty. The account and agent
// names come from outside parties and are escaped too, so the server always
// gets well-formed XML.
str soap_body_acd_welcome(const str& queue, const acd_call_info& call);
str soap_body_calling_card_login(const str& call_id, const str& unique_id, const str& account, const str& from,
                                 const str& to);
// Parameter1 to Parameter3 only when not empty.
str soap_body_calling_card_credit(const str& call_id, const str& unique_id, const str& account,
                                  const str& destination, const str& from, const str& to, const str& parameter1,
                                  const str& parameter2, const str& parameter3);
// Duration (the call's length) written as given, and only when not empty.
str soap_body_calling_card_cdr(const str& call_id, const str& unique_id, const str& destination, const str& from,
                               const str& to, const str& duration);
str soap_body_acd_available(const str& call_id, const str& queue, const str& agent, const str& from,
                            const str& to);
