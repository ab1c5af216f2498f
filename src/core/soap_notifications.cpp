#include "core/soap_notifications.h"

#include "core/soap_envelope.h"
#include "core/xml.h"

namespace {

void child(str& out, const char* name, const str& text) {
    out += "<";
    out += name;
    out += ">";
    out += text;
    out += "</";
    out += name;
    out += ">";
}

void escaped(str& out, const char* name, const str& value) { child(out, name, xml_escape(value)); }

void optional(str& out, const char* name, const str& value) {
    if (!value.empty()) escaped(out, name, value);
}

str wrap(const char* name, const str& children) {
    str body = str::format("<sns:%s>", name);
    body += children;
    body += str::format("</sns:%s>", name);
    return soap_envelope(body);
}

}  // namespace

str soap_body_ivr_input(const str& call_id, const str& output, const str& from, const str& to,
                        const str& ip_address) {
    str c;
    escaped(c, "CallID", call_id);
    escaped(c, "Output", output);
    escaped(c, "From", from);
    escaped(c, "To", to);
    escaped(c, "IpAdr", ip_address);
    return wrap("IVRInput", c);
}

str soap_body_acd_welcome(const str& queue, const acd_call_info& call) {
    str c;
    escaped(c, "Queue", queue);
    c += "<Element>";
    escaped(c, "CallID", call.call_id);
    escaped(c, "From", call.from);
    escaped(c, "To", call.to);
    child(c, "Duration", str::format("%d", (int)call.duration));
    // States and reasons are the agent group's own words; the escape keeps
    // them as they are and guards a value that ever carries outside text.
    escaped(c, "State", call.state);
    optional(c, "Extension", call.extension);
    optional(c, "Agent", call.agent);
    optional(c, "Reason", call.reason);
    c += "</Element>";
    return wrap("ACDWelcome", c);
}

str soap_body_calling_card_login(const str& call_id, const str& unique_id, const str& account, const str& from,
                                 const str& to) {
    str c;
    escaped(c, "CallID", call_id);
    escaped(c, "UniqueID", unique_id);
    escaped(c, "Account", account);
    escaped(c, "From", from);
    escaped(c, "To", to);
    return wrap("CallingCardLogin", c);
}

str soap_body_calling_card_credit(const str& call_id, const str& unique_id, const str& account,
                                  const str& destination, const str& from, const str& to, const str& parameter1,
                                  const str& parameter2, const str& parameter3) {
    str c;
    escaped(c, "CallID", call_id);
    escaped(c, "UniqueID", unique_id);
    escaped(c, "Account", account);
    escaped(c, "From", from);
    escaped(c, "To", to);
    escaped(c, "Destination", destination);
    optional(c, "Parameter1", parameter1);
    optional(c, "Parameter2", parameter2);
    optional(c, "Parameter3", parameter3);
    return wrap("CallingCardCredit", c);
}

str soap_body_calling_card_cdr(const str& call_id, const str& unique_id, const str& destination, const str& from,
                               const str& to, const str& duration) {
    str c;
    escaped(c, "CallID", call_id);
    escaped(c, "UniqueID", unique_id);
    escaped(c, "From", from);
    escaped(c, "To", to);
    escaped(c, "Destination", destination);
    if (!duration.empty()) child(c, "Duration", duration);
    return wrap("CallingCardCDR", c);
}

str soap_body_acd_available(const str& call_id, const str& queue, const str& agent, const str& from,
                            const str& to) {
    str c;
    escaped(c, "CallID", call_id);
    escaped(c, "From", from);
    escaped(c, "To", to);
    escaped(c, "Queue", queue);
    escaped(c, "Agent", agent);
    return wrap("ACDAvailable", c);
}
