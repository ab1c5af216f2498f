#include "link/dns_link.h"

#include "core/log.h"
#include "core/timer.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

void srv_dns_request(const str& adr, const str& arg, const str& type) {
    str m("<sns:DNSRequest>");
    add_link_element(m, "Adr", adr);
    add_link_element_if_set(m, "Type", type);
    add_link_element(m, "Arg", arg);
    m += "</sns:DNSRequest>";
    send_srv_soap(m);
}

void ctrl_dns_response(const str& adr, const str& type, const str& result, const str& arg) {
    str m("<sns:DNSResponse>");
    add_link_element(m, "Adr", adr);
    add_link_element(m, "Type", type);
    add_link_element(m, "Result", result);
    add_link_element(m, "Arg", arg);
    m += "</sns:DNSResponse>";
    send_ctrl_soap(m);
}

void soap_dns_response(const str& content) {
    str adr, result, type, arg;
    read_link_values(content, {{"Adr", &adr}, {"Result", &result}, {"Type", &type}, {"Arg", &arg}});
    str first = arg.word(0, ' ');
    if (log_enabled(LOG_SOAP, 8))
        write_log(LOG_SOAP, 8, str::format("SOAP: DNS answer for %s (%s): %s", adr, first, result), str::null);
}
