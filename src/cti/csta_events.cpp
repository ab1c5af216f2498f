// CSTA event reports (see csta_events.h).
#include "cti/csta_events.h"

#include "config/lookup.h"
#include "config/number_format.h"
#include "core/xml.h"
#include "cti/csta_messages.h"
#include "cti/csta_monitors.h"
#include "cti/csta_sessions.h"
#include "sip/address.h"

namespace {

// Short name for the escaping that texts from callers need before they enter a format. Fixed words
// such as "connected" go in without it.
str e(const str& s) { return xml_escape(s); }

// The last step of the senders: frames the event, then looks up the session of the monitor. The
// lookup happens for each event, so nothing here holds on to a session between events.
void send_event(int id, const char* element, const str& body) {
    str frame = csta_frame_message(str("9999"), csta_event_text(element, body));
    str session = csta_monitor_session(id);
    // An event is dropped silently when the monitor has no session or the frame came out empty;
    // the senders return nothing, so their callers are not told.
    if (!session.empty() && !frame.empty()) csta_send_to_session(session, frame);
}

// Used where the device is the subject of the event, as in the service and forwarding events. It
// escapes the device itself, so callers must pass the plain text; escaping it beforehand would do
// so twice.
str device_identifier(const str& device) {
    return str::format("<device><deviceIdentifier>%s</deviceIdentifier></device>", e(device));
}

}  // namespace

// Puts the XML declaration and the root element with its namespace around the body. The body goes
// in unchanged, so its inserted texts must already be escaped.
str csta_event_text(const char* element, const str& body) {
    return str::format("%s<%s xmlns=\"%s\">%s</%s>", csta_event_declaration, element, csta_namespace_ed4, body,
                       element);
}

// Puts the cross-reference id in front of the event's own elements. The rest is appended and not
// used as a format, so a percent sign in a device or number is left alone.
static str with_id(int id, const str& rest) {
    return str::format("<monitorCrossRefID>%d</monitorCrossRefID>", id) + rest;
}

void csta_send_back_in_service(int id, const str& device) {
    if (id) send_event(id, "BackInServiceEvent", with_id(id, device_identifier(device)));
}

void csta_send_out_of_service(int id, const str& device) {
    if (id) send_event(id, "OutOfServiceEvent", with_id(id, device_identifier(device)));
}

void csta_send_forwarding(int id, const str& device, const str& type, const str& status, const str& destination,
                          int ring_count) {
    if (!id) return;
    str body = device_identifier(device) +
               str::format("<forwardingType>%s</forwardingType><forwardStatus>%s</forwardStatus><forwardTo>%s"
                           "</forwardTo>",
                           e(type), e(status), e(destination));
    // The ring count goes out only for the exact type "forwardNoAns": with a count of 4 the event
    // ends in a ringCount element of 4, while for other types the parameter is ignored.
    if (type == "forwardNoAns") body += str::format("<ringCount>%d</ringCount>", ring_count);
    send_event(id, "ForwardingEvent", with_id(id, body));
}

// The device text stands directly inside the device element here, without the inner
// deviceIdentifier that device_identifier would add. The flag is sent as given, so the caller
// chooses its wording.
void csta_send_do_not_disturb(int id, const str& device, const str& flag) {
    if (!id) return;
    send_event(id, "DoNotDisturbEvent",
               with_id(id, str::format("<device>%s</device><doNotDisturbOn>%s</doNotDisturbOn>", e(device), e(flag))));
}

// The device fills two places, the connection and the diverting device, so it appears twice in the
// argument list. The cause is the caller's own text here, unlike the fixed causes of the
// connection events below.
void csta_send_diverted(int id, const str& device, const str& new_destination, const str& call_id, const str& cause) {
    if (!id) return;
    send_event(id, "DivertedEvent",
               with_id(id, str::format("<connection><callID>%s</callID><deviceID>%s</deviceID></connection>"
                                       "<divertingDevice><deviceIdentifier>%s</deviceIdentifier></divertingDevice>"
                                       "<newDestination><deviceIdentifier>%s</deviceIdentifier></newDestination>"
                                       "<lastRedirectionDevice><numberDialed /></lastRedirectionDevice>"
                                       "<localConnectionInfo>null</localConnectionInfo><cause>%s</cause>",
                                       e(call_id), e(device), e(device), e(new_destination), e(cause))));
}

// The monitored device is both the holder and the device of the held connection. The cause is
// always "consultation", whatever led to the hold.
void csta_send_held(int id, const str& device, const str& call_id) {
    if (!id) return;
    send_event(id, "HeldEvent",
               with_id(id, str::format("<heldConnection><callID>%s</callID><deviceID>%s</deviceID></heldConnection>"
                                       "<holdingDevice><deviceIdentifier>%s</deviceIdentifier></holdingDevice>"
                                       "<cause>consultation</cause>",
                                       e(call_id), e(device), e(device))));
}

// The parameters without names do not reach the event: it carries just the call id and the device,
// which is given as the releasing one too, with the fixed cause "normalClearing". They keep the
// parameter list equal to that of csta_send_established.
void csta_send_connection_cleared(int id, const str& device, const str&, const str&, const str& call_id, const str&,
                                  bool) {
    if (!id) return;
    send_event(id, "ConnectionClearedEvent",
               with_id(id, str::format("<droppedConnection><callID>%s</callID><deviceID>%s</deviceID>"
                                       "</droppedConnection><releasingDevice><deviceIdentifier>%s</deviceIdentifier>"
                                       "</releasingDevice><localConnectionInfo>null</localConnectionInfo>"
                                       "<cause>normalClearing</cause>",
                                       e(call_id), e(device), e(device))));
}

void csta_send_established(int id, const str& device, const str& calling, const str& called, const str& call_id,
                           const str&, bool) {
    if (!id) return;
    send_event(id, "EstablishedEvent",
               with_id(id, str::format("<establishedConnection><callID>%s</callID><deviceID>%s</deviceID>"
                                       "</establishedConnection><answeringDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></answeringDevice><callingDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></callingDevice><calledDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></calledDevice><lastRedirectionDevice><notKnown />"
                                       "</lastRedirectionDevice><localConnectionInfo>connected</localConnectionInfo>"
                                       "<cause>normal</cause>",
                                       e(call_id), e(device), e(called), e(calling), e(called))));
}

// Covers two situations with one event: the flag sets localConnectionInfo to "alerting" or
// "connected", and the rest of the text is the same. The alerting device is the called party, and
// the cause is fixed at "normal".
void csta_send_delivered(int id, const str& device, const str& calling, const str& called, const str& call_id,
                         const str&, bool alerting) {
    if (!id) return;
    send_event(id, "DeliveredEvent",
               with_id(id, str::format("<connection><callID>%s</callID><deviceID>%s</deviceID></connection>"
                                       "<alertingDevice><deviceIdentifier>%s</deviceIdentifier></alertingDevice>"
                                       "<callingDevice><deviceIdentifier>%s</deviceIdentifier></callingDevice>"
                                       "<calledDevice><deviceIdentifier>%s</deviceIdentifier></calledDevice>"
                                       "<lastRedirectionDevice><notKnown /></lastRedirectionDevice>"
                                       "<localConnectionInfo>%s</localConnectionInfo><cause>normal</cause>",
                                       e(call_id), e(device), e(called), e(calling), e(called),
                                       alerting ? "alerting" : "connected")));
}

// Shorthand for csta_send_delivered with the flag set. The cause is handed on, but that function
// does not use it, so the event still says "normal".
void csta_send_alerting(int id, const str& device, const str& calling, const str& called, const str& call_id,
                        const str& cause) {
    csta_send_delivered(id, device, calling, called, call_id, cause, true);
}

// Seen from the calling side: the connection is reported as "connected" although the event says
// nothing about the called party having answered. No cause can be passed in; "normal" is fixed.
void csta_send_originated(int id, const str& device, const str& calling, const str& called, const str& call_id) {
    if (!id) return;
    send_event(id, "OriginatedEvent",
               with_id(id, str::format("<originatedConnection><callID>%s</callID><deviceID>%s</deviceID>"
                                       "</originatedConnection><callingDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></callingDevice><calledDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></calledDevice><localConnectionInfo>connected"
                                       "</localConnectionInfo><cause>normal</cause>",
                                       e(call_id), e(device), e(calling), e(called))));
}

// Reports the start of a call, with the calling party as the initiating device. The called party
// is accepted but not sent; it first appears in the OriginatedEvent.
void csta_send_service_initiated(int id, const str& device, const str& calling, const str&, const str& call_id) {
    if (!id) return;
    send_event(id, "ServiceInitiatedEvent",
               with_id(id, str::format("<initiatedConnection><callID>%s</callID><deviceID>%s</deviceID>"
                                       "</initiatedConnection><initiatingDevice><deviceIdentifier>%s"
                                       "</deviceIdentifier></initiatingDevice><localConnectionInfo>initiated"
                                       "</localConnectionInfo><cause>normal</cause>",
                                       e(call_id), e(device), e(calling))));
}

void csta_send_call_origination(int id, const str& device, const str& calling, const str& called,
                                const str& call_id) {
    // The order matters to the client: the call is first reported as initiated, then as originated
    // with its called party. Both events carry the same call id, and each sender does its own test
    // for id 0.
    csta_send_service_initiated(id, device, calling, called, call_id);
    csta_send_originated(id, device, calling, called, call_id);
}

// Parses the header text as a SIP address and formats the user part by the rules of the domain
// that claims the host.
str csta_party_display(const str& header_address) {
    sip_address a(header_address);
    str host = a.uri().get_host(), user = a.uri().get_user();
    int domain = find_domain(host);
    // The host is appended as it stood in the header, not as the domain's own name. With user "40"
    // and a claimed host "example.com", the result is the formatted 40 followed by "@example.com";
    // an unclaimed host is left out and the number is formatted with domain 0.
    if (domain) return format_number_for_display(domain, user) + "@" + host;
    return format_number_for_display(0, user);
}
