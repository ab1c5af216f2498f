// CSTA call-control and forwarding stand-in: each handler records its call in cti_requests and answers "serviceNotSupported"; completed by the CSTA call-control work.
#include "cti/csta_handlers.h"
#include "cti/device_events.h"

namespace {

// Appends one line per request to cti_requests. Repeated requests are not merged, so the list
// shows how often and in which order the handlers ran.
void record(const char* name, const str& header, const str& content, const str& extra) {
    // Keeps the list bounded. On reaching 1024 lines the oldest 512 go first, so the list holds
    // 513 after the new line is added; dropping half at a time avoids shifting the whole list for
    // every further request.
    if (cti_requests.size() >= 1024) cti_requests.erase(cti_requests.begin(), cti_requests.begin() + 512);
    // Name, invoke id and content are separated by single spaces. The content comes last of the
    // three because it may contain spaces itself, so a reader can split off the first two safely.
    str line = str::format("%s %s %s", name, csta_invoke_id(header), content);
    // An empty extra adds nothing, not even the space. The handlers below pass an empty text, so
    // their lines end with the content.
    if (!extra.empty()) line += str(" ") + extra;
    cti_requests.push_back(line);
}

}  // namespace

// The shared parameter list. Header and content are inputs; status, reason and answer are filled
// by csta_unsupported_request.
#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

// Records first and answers second, a pattern the other handlers repeat. The name is passed as a
// literal and must be kept in step with the function's own name, since it is what tells the lines
// apart.
void csta_alternate_call(CSTA_HANDLER_ARGS) {
    record("csta_alternate_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_answer_call(CSTA_HANDLER_ARGS) {
    record("csta_answer_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_clear_connection(CSTA_HANDLER_ARGS) {
    record("csta_clear_connection", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_consultation_call(CSTA_HANDLER_ARGS) {
    record("csta_consultation_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_deflect_call(CSTA_HANDLER_ARGS) {
    record("csta_deflect_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_generate_digits(CSTA_HANDLER_ARGS) {
    record("csta_generate_digits", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_hold_call(CSTA_HANDLER_ARGS) {
    record("csta_hold_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_make_call(CSTA_HANDLER_ARGS) {
    record("csta_make_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_reconnect_call(CSTA_HANDLER_ARGS) {
    record("csta_reconnect_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_retrieve_call(CSTA_HANDLER_ARGS) {
    record("csta_retrieve_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

// The content is not parsed, so the destination of the transfer can be seen only inside the
// recorded line.
void csta_single_step_transfer_call(CSTA_HANDLER_ARGS) {
    record("csta_single_step_transfer_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_transfer_call(CSTA_HANDLER_ARGS) {
    record("csta_transfer_call", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_get_message_waiting_indicator(CSTA_HANDLER_ARGS) {
    record("csta_get_message_waiting_indicator", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_set_message_waiting_indicator(CSTA_HANDLER_ARGS) {
    record("csta_set_message_waiting_indicator", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_get_do_not_disturb(CSTA_HANDLER_ARGS) {
    record("csta_get_do_not_disturb", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

// No setting is changed here: the wanted flag goes no further than the recorded content.
void csta_set_do_not_disturb(CSTA_HANDLER_ARGS) {
    record("csta_set_do_not_disturb", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

void csta_get_forwarding(CSTA_HANDLER_ARGS) {
    record("csta_get_forwarding", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}

// As with do-not-disturb, the forwarding type and destination stay in the recorded text and
// nothing is stored for csta_get_forwarding to return.
void csta_set_forwarding(CSTA_HANDLER_ARGS) {
    record("csta_set_forwarding", header, content, str());
    csta_unsupported_request(header, content, status, reason, answer);
}
