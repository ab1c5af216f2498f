// SOAP over HTTP: who may send an envelope (a logged-in session from
// anywhere, any client on an address of soap_trusted_ip), and the CSTA
// commands the web client wraps the same way.
#include "web/soap_over_http.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/text.h"
#include "cti/soap_api.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/request_dispatch.h"

namespace {

// The SOAP interface's answer, as it comes back.
void send_soap_answer(http_request& r, int status, const str& reason, const str& answer) {
    r.send_status(status, reason, str("application/xml"), answer);
}

}  // namespace

bool handle_soap_over_http(http_request& r, request_values& v) {
    bool trusted = match_address_list(r.peer.address, get_setting(s_soap_trusted_ip).trim(str(" \t")));
    http_session* s = r.current_session();
    if (!trusted && !s) {
        // Kept as a plain request: a browser posting XML to a page still
        // gets the login page.
        if (log_enabled(LOG_SOAP, 2))
            write_log(LOG_SOAP, 2,
                      str::format("SOAP: Request from untrusted IP address %s", ip_to_text(r.peer.address, true)),
                      str::null);
        return false;
    }
    str body = get_message_body(v.message);
    int status = 200;
    str reason, answer;
    if (!body.empty()) {
        if (s) {
            soap_api_handle_request(*s, body, status, reason, answer);
        } else {
            if (log_enabled(LOG_SOAP, 8))
                write_log(LOG_SOAP, 8,
                          str::format("SOAP: Request from IP address %s without a session",
                                      ip_to_text(r.peer.address, true)),
                          str::null);
            // The address list is the administrator's word for who runs the
            // exchange's programs: such a sender acts as the administrator,
            // in a session never entered in the map, so it leaves no login.
            http_session trusted_sender(0);
            soap_api_handle_request(trusted_sender, body, status, reason, answer);
        }
    }
    send_soap_answer(r, status, reason, answer);
    return true;
}

void handle_csta_over_ajax(http_request& r, request_values& v, const str& command) {
    if (command != "MakeCall" && command != "ClearCall" && command != "DirectedPickup") return;
    str body = get_message_body(v.message);
    http_session* s = r.current_session();
    if (body.empty() || !s) return;
    int status = 200;
    str reason, answer;
    soap_api_handle_request(*s, body, status, reason, answer);
    send_soap_answer(r, status, reason, answer);
}
