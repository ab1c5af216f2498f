#include "link/dialog_events.h"

#include "config/call_columns.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

namespace {

// "<sns:Name><Call-ID>leg</Call-ID>", the leg (a slot) by its link number;
// the caller appends the values and ends it with finish.
str start(const char* name, int leg) {
    return str::format("<sns:%S><Call-ID>%d</Call-ID>", name, leg_link_id(leg));
}

void finish(str& body, const char* name) {
    body += "</sns:";
    body += name;
    body += '>';
    send_ctrl_soap(body);
}

dialog_event_observer observer;

// The call object of the leg whose row in legs has that id; 0 for none.
int call_object_of(const str& id) {
    if (id.empty()) return 0;
    int row = legs.find(call_column::id, id);
    if (row <= 0) return 0;
    return legs.cell(row, call_column::ref).to_int();
}

}  // namespace

constinit listeners<void(const dialog_response_event&)> dialog_response_listeners;
constinit listeners<void(const dialog_hangup_event&)> dialog_hangup_listeners;
constinit listeners<void(const dialog_eof_event&)> dialog_eof_listeners;
constinit listeners<void(const dialog_dtmf_event&)> dialog_dtmf_listeners;
constinit listeners<void(const dialog_timeout_event&)> dialog_timeout_listeners;
constinit listeners<void(const dialog_hold_event&)> dialog_hold_listeners;
constinit listeners<void(const dialog_refer_event&)> dialog_refer_listeners;
constinit listeners<void(int cobj, int code, const str& reason)> call_end_listeners;
constinit listeners<void(int cobj, const str& cmc)> cmc_listeners;
constinit listeners<void(const str& call_id, const str& state)> recording_listeners;
constinit listeners<void(int registration_row, const str& action)> tapi_action_listeners;

dialog_event_observer set_dialog_event_observer(const dialog_event_observer& o) {
    dialog_event_observer old = observer;
    observer = o;
    return old;
}

void ctrl_dialog_response(int leg, int code, const str& reason, uint32_t cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp) {
    str body = start("DialogResponse", leg);
    body += str::format("<CSeq>%u</CSeq><Code>%d</Code>", cseq, code);
    // Method and State come from the peer's message (its CSeq and SDP):
    // escaped like the other peer texts.
    add_link_element(body, "Method", method);
    add_link_element(body, "State", state);
    add_link_element(body, "Redirect", redirect);
    add_link_element(body, "Explanation", reason);
    add_link_element(body, "HasSdp", has_sdp ? str("true") : str("false"));
    finish(body, "DialogResponse");
}

void ctrl_dialog_hangup(int leg, const str& reason, const str& report) {
    // Reason and report come from the leg, whose texts hold parts of what
    // the peer sent (name-addr forms in the report): both are escaped, so
    // no peer text can close an element or add one. The reader decodes
    // entity references, so the values arrive unchanged.
    str body = start("DialogHangup", leg);
    add_link_element(body, "Reason", reason);
    add_link_element(body, "Report", report);
    finish(body, "DialogHangup");
}

void ctrl_dialog_eof(int leg, const str& file) {
    str body = start("DialogEOF", leg);
    add_link_element(body, "File", file);
    finish(body, "DialogEOF");
}

void ctrl_dialog_dtmf(int leg, const str& digit) {
    str body = start("DialogDTMF", leg);
    add_link_element(body, "DTMF", digit);
    finish(body, "DialogDTMF");
}

void ctrl_dialog_end(int leg) {
    send_ctrl_soap(str::format("<sns:DialogEND><Call-ID>%d</Call-ID></sns:DialogEND>", leg_link_id(leg)));
}

void ctrl_dialog_timout_report(int leg, const str& arg1, const str& arg2) {
    str body = start("DialogTimoutReport", leg);
    add_link_element(body, "Arg1", arg1);
    add_link_element(body, "Arg2", arg2);
    finish(body, "DialogTimoutReport");
}

void ctrl_dialog_hold(int leg, const str& state) {
    str body = start("DialogHold", leg);
    add_link_element(body, "State", state);
    finish(body, "DialogHold");
}

void ctrl_dialog_rec(int leg, const str& state) {
    str body = start("DialogRec", leg);
    add_link_element(body, "State", state);
    finish(body, "DialogRec");
}

void ctrl_cmc(int leg, const str& cmc) {
    str body = start("CMC", leg);
    add_link_element(body, "Cmc", cmc);
    finish(body, "CMC");
}

void ctrl_dialog_refer(int leg, const str& refer_to, const str& referred_by, const str& user_agent) {
    str body = start("DialogRefer", leg);
    add_link_element(body, "ReferTo", refer_to);
    add_link_element(body, "ReferredBy", referred_by);
    add_link_element(body, "UserAgent", user_agent);
    finish(body, "DialogRefer");
}

void ctrl_tapi(const str& call_id, const str& state) {
    // Both values are what a device sent (its Call-ID and the body of its
    // x-tapi request): escaped like every network text, decoded by the reader.
    str body("<sns:TAPI>");
    add_link_element(body, "Call-ID", call_id);
    add_link_element(body, "State", state);
    body += "</sns:TAPI>";
    send_ctrl_soap(body);
}

void soap_dialog_response(const str& content) {
    dialog_response_event e;
    str cseq, code, has_sdp;
    read_link_values(content, {{"Call-ID", &e.call_id},
                               {"CSeq", &cseq},
                               {"Code", &code},
                               {"Method", &e.method},
                               {"State", &e.state},
                               {"Explanation", &e.explanation},
                               {"Redirect", &e.redirect},
                               {"HasSdp", &has_sdp}});
    e.cseq = cseq.to_uint();
    e.code = code.to_int();
    e.has_sdp = has_sdp == "true";
    if (observer.response) observer.response(e);
    else dialog_response_listeners.notify(e);
}

void soap_dialog_hangup(const str& content) {
    dialog_hangup_event e;
    read_link_values(content, {{"Call-ID", &e.call_id}, {"Reason", &e.reason}, {"Report", &e.report}});
    if (observer.hangup) observer.hangup(e);
    else dialog_hangup_listeners.notify(e);
}

void soap_dialog_eof(const str& content) {
    dialog_eof_event e;
    read_link_values(content, {{"Call-ID", &e.call_id}, {"File", &e.file}});
    if (observer.eof) observer.eof(e);
    else dialog_eof_listeners.notify(e);
}

void soap_dialog_dtmf(const str& content) {
    dialog_dtmf_event e;
    read_link_values(content, {{"Call-ID", &e.call_id}, {"DTMF", &e.dtmf}});
    if (observer.dtmf) observer.dtmf(e);
    else dialog_dtmf_listeners.notify(e);
}

void soap_dialog_end(const str& content) {
    str call_id;
    read_link_values(content, {{"Call-ID", &call_id}});
    int cobj = call_object_of(call_id);
    if (cobj == 0) return;
    if (log_enabled(LOG_SIP, 5)) write_log(LOG_SIP, 5, str::format("Terminating call %s", call_id), str::null);
    if (observer.terminate) observer.terminate(cobj, 486, str("Busy Here"));
    else call_end_listeners.notify(cobj, 486, str("Busy Here"));
}

void soap_dialog_timout_report(const str& content) {
    dialog_timeout_event e;
    read_link_values(content, {{"Call-ID", &e.call_id}, {"Arg1", &e.arg1}, {"Arg2", &e.arg2}});
    if (observer.timeout) observer.timeout(e);
    else dialog_timeout_listeners.notify(e);
}

void soap_dialog_hold(const str& content) {
    dialog_hold_event e;
    read_link_values(content, {{"Call-ID", &e.call_id}, {"State", &e.state}});
    if (observer.hold) observer.hold(e);
    else dialog_hold_listeners.notify(e);
}

void soap_dialog_rec(const str& content) {
    str call_id, state;
    read_link_values(content, {{"Call-ID", &call_id}, {"State", &state}});
    if (log_enabled(LOG_SOAP, 6)) write_log(LOG_SOAP, 6, str::format("Turn recording %s", state), str::null);
    if (observer.set_recording) observer.set_recording(call_id, state);
    else recording_listeners.notify(call_id, state);
}

void soap_cmc(const str& content) {
    str call_id, cmc;
    read_link_values(content, {{"Call-ID", &call_id}, {"Cmc", &cmc}});
    int cobj = call_object_of(call_id);
    if (cobj == 0) return;
    if (observer.set_cmc) observer.set_cmc(cobj, cmc);
    else cmc_listeners.notify(cobj, cmc);
}

void soap_dialog_refer(const str& content) {
    dialog_refer_event e;
    read_link_values(content, {{"Call-ID", &e.call_id},
                               {"ReferTo", &e.refer_to},
                               {"ReferredBy", &e.referred_by},
                               {"UserAgent", &e.user_agent}});
    if (observer.refer) observer.refer(e);
    else dialog_refer_listeners.notify(e);
}

void soap_tapi(const str& content) {
    str call_id, state;
    read_link_values(content, {{"Call-ID", &call_id}, {"State", &state}});
    if (call_id.empty()) return;
    int row = registrations.find(str("callid"), call_id);
    if (row > 0) tapi_action_listeners.notify(row, state);
}
