/*
 * Packs outgoing SIP messages, notifications and charge advice into commands for the server half.
 * Each writer collects its elements in one string and queues it with send_srv_soap; success here
 * means queued, not delivered.
 */
#include "link/message_commands.h"

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "sip/chars.h"

namespace {

// The single quote is not in the set, because the attribute is written between double quotes and a
// single one cannot end it.
bool needs_attribute_escape(const str& name) {
    for (int i = 0; i < name.length(); i++) {
        char c = (char)name.at(i);
        if (c == '"' || c == '&' || c == '<' || c == '>') return true;
    }
    return false;
}

}  // namespace

// The body may itself be XML: it travels as the text of one element, not as nested markup.
void srv_send_notify(const str& registration, const str& event, const str& content_type, const str& body) {
    str m("<sns:SendNotify>");
    add_link_element(m, "CallID", registration);
    add_link_element(m, "Event", event);
    add_link_element(m, "Type", content_type);
    add_link_element(m, "Body", body);
    m += "</sns:SendNotify>";
    send_srv_soap(m);
}

void srv_send_notify_talk(const str& call_id, const str& event) {
    str m("<sns:SendNotifyTalk>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "Event", event);
    m += "</sns:SendNotifyTalk>";
    send_srv_soap(m);
}

// One command covers all the registrations, with one ID element for each; From, To, Body and the
// extra headers are shared by them. An empty list still queues a command, without any ID.
void srv_send_message(const std::vector<str>& registrations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers) {
    str m("<sns:SendMessage>");
    for (const str& id : registrations) add_link_element(m, "ID", id);
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "From", from);
    add_link_element(m, "To", to);
    add_link_element(m, "Method", method);
    add_link_element(m, "Type", content_type);
    add_link_element(m, "Body", body);
    // std::map orders its keys bytewise.
    for (const auto& h : headers) {
        m += "<OtherHeader name=\"";
        // A usual name such as Alert-Info holds none of the four characters and is copied as it
        // is. The value below is escaped in every case.
        m += needs_attribute_escape(h.first) ? xml_escape(h.first) : h.first;
        m += "\">";
        m += xml_escape(h.second);
        m += "</OtherHeader>";
    }
    m += "</sns:SendMessage>";
    send_srv_soap(m);
}

void srv_send_aoc(const str& call_id, const str& aoc) {
    str m("<sns:SendAOC>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "AOC", aoc);
    m += "</sns:SendAOC>";
    send_srv_soap(m);
}
