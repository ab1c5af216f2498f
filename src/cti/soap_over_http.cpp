// SOAP over HTTP: who may send an envelope (a logged-in session from
// anywhere, any client on an address of soap_trusted_ip), and the CSTA
// commands the web client wraps the same way.
#include "cti/soap_over_http.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/text.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "cti/csta_handlers.h"
#include "cti/soap_api.h"
#include "sip/constants.h"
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

namespace {

typedef void (*csta_call_handler)(const str&, const str&, int&, str&, str&, const str&);

// The call-control requests a logged-in page may send as a CSTA document
// (the operator panel's buttons): the same handlers as on a CSTA
// connection, acting for the account the session logged in with.
const struct {
    const char* command;
    csta_call_handler handler;
} csta_document_commands[] = {
    {"AnswerCall", csta_answer_call},
    {"HoldCall", csta_hold_call},
    {"RetrieveCall", csta_retrieve_call},
    {"ClearConnection", csta_clear_connection},
    {"SingleStepTransferCall", csta_single_step_transfer_call},
    {"DeflectCall", csta_deflect_call},
    // The attendant console's announced transfer: the call is held and the
    // attendant's own phone is rung to speak to the target first.
    {"ConsultationCall", csta_consultation_call},
};

// True when the command is one of the CSTA documents (answered or refused).
bool handle_csta_document(http_request& r, request_values& v, const str& command) {
    csta_call_handler handler = nullptr;
    for (const auto& c : csta_document_commands)
        if (command == c.command) handler = c.handler;
    if (!handler) return false;
    str body = get_message_body(v.message);
    if (body.empty() || !r.current_session()) return true;
    // A cookie alone must not move calls: another site's page could post.
    str reason_refused = cross_site_reason(v);
    if (!reason_refused.empty()) {
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2,
                      str::format("CSTA %s from %s refused (%s): nothing changed", command, r.peer_text(),
                                  reason_refused),
                      str::null);
        return true;
    }
    xml_node root = xml_node::parse(body, true);
    if (!strip_name_prefix(root.name()).equals_nocase(command)) return true;
    // The handlers answer a framed message: a header of their own, and the
    // frame taken off again for the page.
    str header("\0\0\0\0" "0001", 8);
    int status = 200;
    str reason, answer;
    handler(header, root.raw_content(), status, reason, answer, r.session_id);
    r.send_status(status, status == 200 ? c_ok : reason, str("text/xml"), answer.length() > 8 ? answer.substr(8) : str());
    return true;
}

}  // namespace

void handle_csta_over_ajax(http_request& r, request_values& v, const str& command) {
    if (handle_csta_document(r, v, command)) return;
    if (command != "MakeCall" && command != "ClearCall" && command != "DirectedPickup") return;
    str body = get_message_body(v.message);
    http_session* s = r.current_session();
    if (body.empty() || !s) return;
    int status = 200;
    str reason, answer;
    soap_api_handle_request(*s, body, status, reason, answer);
    send_soap_answer(r, status, reason, answer);
}
