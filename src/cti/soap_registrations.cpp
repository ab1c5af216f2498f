// SOAP registration queries (see soap_registrations.h).
#include "cti/soap_registrations.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "core/soap_envelope.h"

namespace {

void read_pair(const str& content, const char* first, str& first_value, str& domain) {
    for_each_soap_child(content, [&](const str& name, const xml_node& node) {
        if (name == first)
            first_value = node.value();
        else if (name == "domain")
            domain = node.value();
    });
}


}  // namespace

str soap_api_count_registrations(const str& content) {
    str user, domain_name;
    read_pair(content, "user", user, domain_name);
    bool counted = false;
    int count = 0;
    if (!domain_name.empty()) {
        int domain = find_domain(domain_name);
        if (domain && !user.empty()) {
            int account = find_user(domain, user, false);
            if (account) {
                count = registrations.count2(str("fuser"), str::format("%d", account), str("event"), str());
                counted = true;
            }
        } else if (domain) {
            count = registrations.count2(str("domain"), str::format("%d", domain), str("event"), str());
            counted = true;
        }
    } else {
        count = registrations.count(str("event"), str());
        counted = true;
    }
    str out("<sns:CountRegistrationsResponse>");
    if (counted) out += str::format("<Result>%d</Result>", count);
    out += "</sns:CountRegistrationsResponse>";
    return soap_envelope(out);
}

str soap_api_get_registrations(const str& content) {
    static const str refusal("<Ok>false</Ok>");
    str out("<sns:GetRegResponse>");
    str extension, domain_name;
    read_pair(content, "extension", extension, domain_name);
    if (extension.empty() || domain_name.empty()) {
        out += refusal;
        if (log_enabled(LOG_SOAP, 5)) write_log(LOG_SOAP, 5, str("Invalid SOAP message"), content);
    } else if (int domain = find_domain(domain_name); !domain) {
        out += refusal;
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5, str::format("Worng domain name (%s)", domain_name), str::null);
    } else if (int account = find_user(domain, extension, false); !account) {
        out += refusal;
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5, str::format("User (%s) not found", extension), str::null);
    } else {
        for (int32_t row : registrations.select(str("fuser"), str::format("%d", account), 2147483647, 0, false)) {
            str event = registrations.get(row, str("event"));
            out += "<Registration>";
            append_xml_element(out, "Type", event.empty() ? str("REGISTER") : event);
            int target = registrations.get(row, str("tuser")).to_int();
            if (target != 0) append_xml_element(out, "Target", get_user_name(target));
            append_xml_element(out, "Contact", registrations.get(row, str("contact")));
            append_xml_element(out, "Device", registrations.get(row, str("user_agent")));
            out += "</Registration>";
        }
    }
    out += "</sns:GetRegResponse>";
    return soap_envelope(out);
}
