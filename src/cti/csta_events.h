// CSTA event reports: one sender per event, each taking the monitor's
// cross-reference id first and doing nothing for 0. The event is framed
// with invoke id "9999" and goes to the session that started the monitor
// (csta_send_to_session). Texts inserted into an event are XML-escaped
// (parties come from SIP headers, devices from clients); plain values
// read as themselves.
//
// Locking: main_mutex held.
#pragma once

#include "core/str.h"

// The event texts, without frame (for the senders and the tests).
str csta_event_text(const char* element, const str& body);

void csta_send_back_in_service(int id, const str& device);
void csta_send_out_of_service(int id, const str& device);
void csta_send_forwarding(int id, const str& device, const str& type, const str& status, const str& destination,
                          int ring_count);
void csta_send_do_not_disturb(int id, const str& device, const str& flag);
void csta_send_diverted(int id, const str& device, const str& new_destination, const str& call_id, const str& cause);
void csta_send_held(int id, const str& device, const str& call_id);
void csta_send_connection_cleared(int id, const str& device, const str& calling, const str& called,
                                  const str& call_id, const str& cause, bool inbound);
void csta_send_established(int id, const str& device, const str& calling, const str& called, const str& call_id,
                           const str& cause, bool inbound);
void csta_send_delivered(int id, const str& device, const str& calling, const str& called, const str& call_id,
                         const str& cause, bool alerting);
void csta_send_alerting(int id, const str& device, const str& calling, const str& called, const str& call_id,
                        const str& cause);
void csta_send_originated(int id, const str& device, const str& calling, const str& called, const str& call_id);
void csta_send_service_initiated(int id, const str& device, const str& calling, const str& called,
                                 const str& call_id);
void csta_send_call_origination(int id, const str& device, const str& calling, const str& called,
                                const str& call_id);

// The display form of a call party from a From or To header text:
// the number formatted for its domain, "@" and the host when a domain
// claims the host, else the number alone.
str csta_party_display(const str& header_address);
