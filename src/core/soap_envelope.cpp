// SOAP helpers (see soap_envelope.h).
#include "core/soap_envelope.h"

#include "core/xml.h"

const str soap_envelope_start(
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"http://tolvard.org/pbx\">");
const str soap_envelope_end("</env:Envelope>\r\n");

str soap_envelope(const str& body) {
    static const str body_start("<env:Body>");
    static const str body_end("</env:Body>");
    str out = soap_envelope_start;
    out += body_start;
    out += body;
    out += body_end;
    out += soap_envelope_end;
    return out;
}

str strip_name_prefix(const str& name) {
    int n = name.length();
    int i = 0;
    while (i < n && name.at(i) == ':') i++;
    while (i < n && name.at(i) != ':') i++;       // first word
    while (i < n && name.at(i) == ':') i++;
    int start = i;
    while (i < n && name.at(i) != ':') i++;       // second word
    if (i == start) return name;
    return name.substr(start, i - start);
}

str bool_to_text(bool flag) { return flag ? str("true") : str("false"); }

void for_each_soap_child(const str& content, const std::function<void(const str&, const xml_node&)>& fn) {
    str rest = content;
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        if (child.name().empty()) continue;
        fn(strip_name_prefix(child.name()).to_lower(), child);
    }
}
