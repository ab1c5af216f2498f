#include "sipserver/message_commands.h"

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/message_commands.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/chars.h"
#include "sipserver/registrar.h"

namespace {

void soap_log(int facility, int level, const str& text) {
    if (log_enabled(facility, level)) write_log(facility, level, text, str::null);
}

// Headers the request builds itself: a second one from the link would
// change where the request goes or how its length is read.
bool is_built_header(const str& name) {
    static const char* const built[] = {"Via",           "v",   "From",         "f",  "To", "t",
                                        "Call-ID",       "i",   "CSeq",         "Max-Forwards",
                                        "Content-Type",  "c",   "Content-Length", "l", "Contact", "m"};
    for (const char* b : built)
        if (name.equals_nocase(b)) return true;
    return false;
}

}  // namespace

void soap_send_notify(const str& content) {
    str call_id, event, type, body;
    read_link_values(content, {{"CallID", &call_id}, {"Event", &event}, {"Type", &type}, {"Body", &body}});
    auto reg = reg_ins.find(call_id);
    if (reg == reg_ins.end()) {
        soap_log(LOG_GENERAL, 8, str::format("Did not find call-id %s", call_id));
        return;
    }
    reg->second.send_notify(event, type, body);
}

void soap_send_notify_talk(const str& content) {
    str call_id, event;
    read_link_values(content, {{"CallID", &call_id}, {"Event", &event}});
    call_port* leg = used_call_port(find_call_port(call_id));
    if (leg) leg->send_notify(event);
}

void soap_send_aoc(const str& content) {
    str call_id, aoc;
    read_link_values(content, {{"CallID", &call_id}, {"AOC", &aoc}});
    call_port* leg = used_call_port(find_call_port(call_id));
    if (leg) leg->send_aoc(aoc);
}

void soap_send_message(const str& content) {
    std::vector<str> ids;
    std::map<str, str> headers;
    str call_id, from, to, method, type, body;
    str rest = content;
    while (!rest.empty()) {
        xml_node element = xml_node::parse(xml_take_element(rest), false);
        if (element.name().empty()) continue;
        str name = strip_xml_prefix(element.name());
        if (name == "ID") ids.push_back(element.value());
        else if (name == "OtherHeader") headers[element.get_attribute(str("name"))] = element.value();
        else if (name == "CallID") call_id = element.value();
        else if (name == "From") from = element.value();
        else if (name == "To") to = element.value();
        else if (name == "Method") method = element.value();
        else if (name == "Type") type = element.value();
        else if (name == "Body") body = element.value();
    }
    if (ids.empty()) return;
    // The method goes into the request line.
    if (method.empty() || !is_token(method)) {
        soap_log(LOG_SOAP, 4, str::format("Send Message: method %s is not a token", method));
        return;
    }
    for (auto h = headers.begin(); h != headers.end();) {
        if (h->first.empty() || !is_token(h->first) || is_built_header(h->first)) {
            soap_log(LOG_SOAP, 4, str::format("Send Message: header name %s dropped", h->first));
            h = headers.erase(h);
        } else {
            ++h;
        }
    }
    for (const str& id : ids) {
        auto reg = reg_ins.find(id);
        if (reg == reg_ins.end()) {
            soap_log(LOG_GENERAL, 8, str::format("Send Message: Did not find call-id %s", id));
            continue;
        }
        reg->second.send_message(method, to, from, call_id, type, body, headers);
    }
}
