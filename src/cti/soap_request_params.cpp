// Shared reading and logging of the SOAP administration requests (see
// soap_request_params.h).
#include "cti/soap_request_params.h"

#include "core/log.h"
#include "core/xml.h"
#include "cti/soap_api.h"
#include "core/soap_envelope.h"

#include <string_view>

namespace {

void read_children(const str& content, bool raw, const std::function<bool(const str&, const str&)>& fn) {
    str rest = content;
    // Each step takes at least one element off the front, so the loop ends
    // within the length of the request.
    while (!rest.empty()) {
        xml_node node = xml_node::parse(xml_take_element(rest), false);
        str name = strip_name_prefix(node.name());
        if (name.empty()) continue;
        if (!fn(name, raw ? node.raw_content() : node.value())) break;
    }
}

}  // namespace

void soap_read_children(const str& content, const std::function<bool(const str&, const str&)>& fn) {
    read_children(content, false, fn);
}

void soap_read_raw_children(const str& content, const std::function<bool(const str&, const str&)>& fn) {
    read_children(content, true, fn);
}

bool soap_secret_name(const str& name) {
    str lower = name.to_lower();
    return lower.find("pass") >= 0 || lower.find("pin") >= 0;
}

void soap_log_parameter(const char* fmt, const str& name, const str& value) {
    if (!log_enabled(LOG_SOAP, 9)) return;
    write_log(LOG_SOAP, 9, str::format(fmt, name, soap_secret_name(name) ? str("****") : value), str::null);
}

void soap_log_invalid(const str& content) {
    if (log_enabled(LOG_SOAP, 5)) write_log(LOG_SOAP, 5, str("Invalid SOAP message"), mask_soap_secrets(content));
}

void soap_log5(const str& text) {
    if (log_enabled(LOG_SOAP, 5)) write_log(LOG_SOAP, 5, text, str::null);
}

str soap_ok(bool ok) { return str("<Ok>") + bool_to_text(ok) + str("</Ok>"); }

str soap_index(int id) { return str::format("<Index>%d</Index>", id); }

bool soap_valid_amount(const str& amount) {
    std::string_view v = amount.view();
    size_t i = 0;
    if (i < v.size() && v[i] == '-') i++;
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') i++;
    size_t whole = i - start;
    if (whole == 0 || whole > 12) return false;
    if (i == v.size()) return true;
    if (v[i] != '.') return false;
    i++;
    size_t fstart = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') i++;
    size_t fraction = i - fstart;
    return i == v.size() && fraction >= 1 && fraction <= 9;
}

