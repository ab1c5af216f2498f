/*
 * Queues the commands that join legs, redirect their media or reset the other half. Each writer
 * passes one finished body to send_srv_soap, so commands keep the order of the calls and the
 * caller learns nothing of their outcome.
 */
#include "link/media_topology_commands.h"

#include <set>
#include <vector>

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

// Both legs are written as CallID, so only their order, a before b, tells them apart.
void srv_connect_calls(const str& a, const str& b) {
    str body("<sns:ConnectCalls>");
    add_link_element(body, "CallID", a);
    add_link_element(body, "CallID", b);
    body += "</sns:ConnectCalls>";
    send_srv_soap(body);
}

void srv_change_rtp_dest(const str& leg, const str& destination) {
    str body("<sns:ChangeRTPDest>");
    add_link_element(body, "CallID", leg);
    add_link_element(body, "Add", destination);
    body += "</sns:ChangeRTPDest>";
    send_srv_soap(body);
}

// With both add and sub empty, the command still goes out, carrying the leg alone.
void srv_set_listener(const str& leg, const str& add, const str& sub) {
    str body("<sns:SetListener>");
    add_link_element(body, "CallID", leg);
    add_link_element_if_set(body, "Add", add);
    add_link_element_if_set(body, "Sub", sub);
    body += "</sns:SetListener>";
    send_srv_soap(body);
}

void srv_reset() { send_srv_soap(str("<sns:Reset></sns:Reset>")); }

// The body is formatted directly instead of through add_link_element, so each text value needs its
// own xml_escape.
void srv_failover_request(const str& server, const str& expires) {
    send_srv_soap(str::format("<sns:FailoverRequest><Server>%s</Server><Expires>%s</Expires></sns:FailoverRequest>",
                              xml_escape(server), xml_escape(expires)));
}

void srv_failover_response(int code, const str& explanation, const str& duration) {
    send_srv_soap(str::format("<sns:FailoverResponse><Code>%d</Code><Explanation>%s</Explanation>"
                              "<Duration>%s</Duration></sns:FailoverResponse>",
                              code, xml_escape(explanation), xml_escape(duration)));
}
