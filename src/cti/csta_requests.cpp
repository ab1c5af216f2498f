// The CSTA requests of a web connection on the CSTA port: the request
// table by element name, the access rule, and the handler of each request.
// The connection (web/http_request.cpp) cuts the elements out of its
// frames and hands each here through csta_request_handler
// (web/upper_handlers.h), installed by the frame.
#include "core/log.h"
#include "cti/csta_handlers.h"
#include "web/http_request.h"

namespace {

// The CSTA request table, compared in this order, case ignored.
enum csta_kind { k_plain, k_session, k_start_session, k_monitor_start, k_switching_devices, k_device_information };
// A row fills at most one pointer, and kind decides which: k_plain calls handler and k_session
// calls session_handler, neither checked for null first. The remaining kinds leave both null,
// because csta_handle_request calls their functions directly with extra arguments. Kind and
// pointer therefore have to change together.
struct csta_entry {
    const char* name;
    csta_kind kind;
    void (*handler)(const str&, const str&, int&, str&, str&);
    void (*session_handler)(const str&, const str&, int&, str&, str&, const str&);
};
const csta_entry csta_requests[] = {
    {"StartApplicationSession", k_start_session, nullptr, nullptr},
    {"StopApplicationSession", k_plain, csta_stop_application_session, nullptr},
    {"ResetApplicationSessionTimer", k_plain, csta_reset_application_session_timer, nullptr},
    {"GetSwitchingFunctionCaps", k_plain, csta_get_switching_function_caps, nullptr},
    {"GetLogicalDeviceInformation", k_device_information, nullptr, nullptr},
    {"GetCSTAFeatures", k_plain, csta_get_csta_features, nullptr},
    {"SnapshotDevice", k_plain, csta_snapshot_device, nullptr},
    {"GetSwitchingFunctionDevices", k_switching_devices, nullptr, nullptr},
    {"MonitorStart", k_monitor_start, nullptr, nullptr},
    {"MonitorStop", k_plain, csta_monitor_stop, nullptr},
    {"AlternateCall", k_session, nullptr, csta_alternate_call},
    {"AnswerCall", k_session, nullptr, csta_answer_call},
    {"ClearConnection", k_session, nullptr, csta_clear_connection},
    {"ConsultationCall", k_session, nullptr, csta_consultation_call},
    {"DeflectCall", k_session, nullptr, csta_deflect_call},
    {"GenerateDigits", k_session, nullptr, csta_generate_digits},
    {"HoldCall", k_session, nullptr, csta_hold_call},
    {"MakeCall", k_session, nullptr, csta_make_call},
    {"ReconnectCall", k_session, nullptr, csta_reconnect_call},
    {"RetrieveCall", k_session, nullptr, csta_retrieve_call},
    {"SingleStepTransferCall", k_session, nullptr, csta_single_step_transfer_call},
    {"TransferCall", k_session, nullptr, csta_transfer_call},
    {"GetMessageWaitingIndicator", k_session, nullptr, csta_get_message_waiting_indicator},
    {"SetMessageWaitingIndicator", k_session, nullptr, csta_set_message_waiting_indicator},
    {"GetDoNotDisturb", k_session, nullptr, csta_get_do_not_disturb},
    {"SetDoNotDisturb", k_session, nullptr, csta_set_do_not_disturb},
    {"GetForwarding", k_session, nullptr, csta_get_forwarding},
    {"SetForwarding", k_session, nullptr, csta_set_forwarding},
    {"DirectedPickupCall", k_plain, csta_directed_pickup_call, nullptr},
};

}  // namespace

// Returns true once a handler has run, even when that handler answered with an error, and false
// for an unknown name or a refused request. In each case the reply is in answer. The status and
// reason that handlers set stay local here, so the client learns of an error through the framed
// answer alone. follow_up is written for GetSwitchingFunctionDevices only.
bool csta_handle_request(http_request& connection, const str& header, const str& name, const str& content,
                         str& answer, str& follow_up) {
    int status = 200;
    str reason;
    const csta_entry* entry = nullptr;
    for (const csta_entry& e : csta_requests)
        if (name.equals_nocase(e.name)) {
            entry = &e;
            break;
        }
    // Runs before the access rule, so an unknown name is reported as unsupported even on a
    // connection without a session.
    if (!entry) {
        log_web(6, str::format("Unsupported CSTA request %s", name));
        csta_unsupported_request(header, content, status, reason, answer);
        return false;
    }
    uint64_t connection_key = connection.key();
    // Passes the table's spelling of the name, so the denial log line does not depend on the
    // letter case the client sent. On refusal the answer has already been written there.
    if (!csta_request_permitted(str(entry->name), connection.csta_session, connection_key, header, answer))
        return false;
    // Zero when the connection has no live session, which can happen for the open requests. The
    // two kinds that use the domain are not among those, so they get here only with a live
    // session.
    int domain = csta_session_domain(connection.csta_session, connection_key);
    str devices;
    switch (entry->kind) {
    case k_plain: entry->handler(header, content, status, reason, answer); break;
    case k_session:
        // No k_session name is on the open list of csta_request_permitted, so the session id
        // handed over here is never empty.
        entry->session_handler(header, content, status, reason, answer,
                               csta_live_session(connection.csta_session, connection_key));
        break;
    case k_start_session:
        // csta_session goes in by reference: a successful login replaces it, and later requests on
        // this connection are judged by the new session. A failed login leaves the earlier value
        // in place.
        csta_start_application_session(header, content, status, reason, answer, connection.csta_session,
                                       connection_key, connection.peer.address);
        break;
    case k_monitor_start:
        csta_monitor_start(header, content, status, reason, answer, connection.csta_session, connection_key);
        break;
    case k_switching_devices:
        // The device list has to be collected into devices before the next call can turn it into
        // the follow-up.
        csta_get_switching_function_devices(header, content, status, reason, answer, devices, domain);
        follow_up = csta_switching_function_devices_follow_up(devices);
        break;
    case k_device_information:
        csta_get_logical_device_information(header, content, status, reason, answer, domain);
        break;
    }
    return true;
}
