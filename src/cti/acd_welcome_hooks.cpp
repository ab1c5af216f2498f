// Stand-in for the ACDWelcome writer of the SOAP interface work: the envelope with the record's fields, each text XML-escaped.
#include "cti/acd_welcome.h"

#include "core/xml.h"
#include "cti/soap_envelope.h"
#include "groups/acd_notifications.h"

namespace {

void element(str& out, const char* name, const str& escaped) {
    out += "<";
    out += name;
    out += ">";
    out += escaped;
    out += "</";
    out += name;
    out += ">";
}

}  // namespace

str build_acd_welcome_body(const str& queue_uri, const acd_call_info& record) {
    str body("<sns:ACDWelcome>");
    element(body, "Queue", xml_escape(queue_uri));
    body += "<Element>";
    element(body, "CallID", xml_escape(record.call_id));
    element(body, "From", xml_escape(record.from));
    element(body, "To", xml_escape(record.to));
    element(body, "Duration", str::format("%d", (int)record.duration));
    // The caller's From display name and the account names are chosen by
    // outside parties: every text is escaped so the collector always gets
    // well-formed XML.
    element(body, "State", xml_escape(record.state));
    if (!record.extension.empty()) element(body, "Extension", xml_escape(record.extension));
    if (!record.agent.empty()) element(body, "Agent", xml_escape(record.agent));
    if (!record.reason.empty()) element(body, "Reason", xml_escape(record.reason));
    body += "</Element></sns:ACDWelcome>";
    return soap_envelope(body);
}
