// CSTA forwarding, do-not-disturb and message waiting: the six requests
// that read and write an account's dnd, cfa/cfr/cfb/cfn/cfn_timeout and
// vm_indicator settings. Writes go through set_extension_setting, which
// carries a real change to the phones (feature-event NOTIFY, message
// summary) and to the monitoring CSTA sessions; an equal value changes
// nothing.
//
// Locking: the connection thread holds main_mutex.
#include <cstdint>

#include "config/extension_settings.h"
#include "config/lookup.h"
#include "core/log.h"
#include "core/xml.h"
#include "cti/csta_access.h"
#include "cti/csta_handlers.h"
#include "cti/csta_steps.h"
#include "messaging/account_events.h"

namespace {

// Translates between CSTA feature requests and an account's text settings. Each handler splits its
// content into a feature_request and resolves the device through feature_account; on 0 it returns
// at once, because the failure answer is already in place. The csta_step functions then read or
// write the settings without touching frames or answers, and the handler wraps their result.
// Nothing is remembered here between requests.
const char csta_namespace_ed3[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

// Decoded texts of the request's children. An absent element stays empty, so the handlers cannot
// tell it from an empty one.
struct feature_request {
    str device, type, activate, destination, ring_count, flag;
};

// Looks at direct children only and passes over unknown names; when an element is repeated, the
// last one wins. flag takes the element the caller names, and a null flag_name leaves it empty.
feature_request read_request(const str& content, const char* flag_name) {
    feature_request r;
    for (const csta_child& c : csta_children(content)) {
        if (c.name.equals_nocase("device")) r.device = c.value;
        else if (c.name.equals_nocase("forwardingType")) r.type = c.value;
        else if (c.name.equals_nocase("activateForward")) r.activate = c.value;
        else if (c.name.equals_nocase("forwardDN")) r.destination = c.value;
        else if (c.name.equals_nocase("ringCount")) r.ring_count = c.value;
        else if (flag_name && c.name.equals_nocase(flag_name)) r.flag = c.value;
    }
    return r;
}

// The device's account after the device and access checks; 0 with the
// answer set. log_name: the handler's name for the invalid-device log line.
int feature_account(const str& header, const str& device, const str& session, const char* log_name, int& status,
                    str& reason, str& answer) {
    int account = csta_device_account(device);
    if (!account) {
        if (log_name)
            write_log(LOG_APP, 5, str::format("%s: invalid device id %s", log_name, device), str::null);
        csta_fail(header, status, reason, answer, "invalidDeviceID");
        return 0;
    }
    if (!csta_may_use_account(session, account)) {
        csta_refuse(header, device, status, reason, answer);
        return 0;
    }
    return account;
}

// root and body go in unescaped, so the caller must hand over finished XML.
str get_response(const str& header, const char* root, const str& body) {
    return csta_frame_message(csta_invoke_id(header), str::format("%s<%s xmlns=\"%s\">%s</%s>", csta_answer_declaration,
                                                                  root, csta_namespace_ed3, body, root));
}

// A leading decimal number ("5x" is 5, "x" is 0), clamped to the 32-bit
// range so that the seconds of a ring count cannot overflow.
int64_t leading_number(const str& text) {
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t v = 0;
    // Digits after v reaches 2^40 are consumed but not added: v stays below about 1.1e13, far from
    // overflowing 64 bits, yet beyond the 32-bit range, so the caller's clamp32 still lands on the
    // right limit. No clamping happens in this function itself.
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++)
        if (v < INT64_C(1) << 40) v = v * 10 + (text.at(i) - '0');
    return negative ? -v : v;
}

int64_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return v;
}

// p goes verbatim before each tag name, so a namespace prefix must bring its own colon. Only
// destination is escaped; type and status must already be valid XML text.
str forward_list_item(const char* p, const str& type, const str& status, const str& destination, int ring_count) {
    str item = str::format("<%sforwardListItem><%sforwardingType>%s</%sforwardingType><%sforwardStatus>%s</%sforwardStatus>"
                           "<%sforwardDN>%s</%sforwardDN>",
                           p, p, type, p, p, status, p, p, xml_escape(destination), p);
    if (ring_count != 0) item += str::format("<%sringCount>%d</%sringCount>", p, ring_count, p);
    return item + str::format("</%sforwardListItem>", p);
}

}  // namespace

str csta_forward_list_item(const str& type, const str& status, const str& destination, int ring_count) {
    return forward_list_item("", type, status, destination, ring_count);
}

// Returns null on success, otherwise the error name for csta_fail. The type is resolved before any
// write, so an unknown one leaves the settings as they were.
const char* csta_step_set_forwarding(int account, const str& type, const str& activate, const str& destination,
                                     const str& ring_count) {
    const char* column = nullptr;
    if (type == str("forwardImmediate")) column = "cfa";
    else if (type == str("forwardBusy")) column = "cfb";
    else if (type == str("forwardNoAns")) column = "cfn";
    if (!column) return "invalidForwardingType";
    // Any text but "true", a missing element included, switches off: the column is emptied and a
    // stored cfn_timeout stays.
    bool on = activate == str("true");
    set_extension_setting(account, str(column), on ? destination : str());
    if (on && type == str("forwardNoAns")) {
        // One ring counts as six seconds, so ringCount 3 stores 18. The inner clamp bounds the
        // product and the outer one makes the cast to int exact: 2147483647 * 6 is 12884901882 and
        // is stored as 2147483647.
        int64_t seconds = clamp32(clamp32(leading_number(ring_count)) * 6);
        set_extension_setting(account, str("cfn_timeout"), str::format("%d", (int)seconds));
    }
    return nullptr;
}

// A filled cfa or cfr gives a single forwardImmediate item and suppresses the busy and no-answer
// ones; cfr wins when both are filled.
str csta_step_forwarding_list(int account, const char* prefix) {
    str cfa = get_extension_setting(account, str("cfa"));
    str cfr = get_extension_setting(account, str("cfr"));
    str cfb = get_extension_setting(account, str("cfb"));
    str cfn = get_extension_setting(account, str("cfn"));
    str list;
    if (!cfa.empty() || !cfr.empty()) {
        list = forward_list_item(prefix, str("forwardImmediate"), str("true"), cfr.empty() ? cfa : cfr, 0);
    } else {
        if (!cfb.empty()) list += forward_list_item(prefix, str("forwardBusy"), str("true"), cfb, 0);
        if (!cfn.empty()) {
            int64_t seconds = clamp32(leading_number(get_extension_setting(account, str("cfn_timeout"))));
            // Whole units of six seconds plus one: 20 seconds give 20 / 6 + 1 = 4. An empty
            // timeout gives 1, so ringCount still appears, whereas forward_list_item would drop a
            // zero.
            list += forward_list_item(prefix, str("forwardNoAns"), str("true"), cfn, (int)(seconds / 6 + 1));
        }
    }
    // With nothing set the list still gets one item, with status false and no type, so it is never
    // empty.
    if (list.empty())
        list = str::format("<%sforwardListItem><%sforwardStatus>false</%sforwardStatus></%sforwardListItem>", prefix,
                           prefix, prefix, prefix);
    return list;
}

// Stores the flag as received. csta_step_dnd_on takes everything but "true" as off, so a request
// without doNotDisturbOn ends do-not-disturb.
void csta_step_set_dnd(int account, const str& flag) { set_extension_setting(account, str("dnd"), flag); }

bool csta_step_dnd_on(int account) { return get_extension_setting(account, str("dnd")) == str("true"); }

// csta_handlers.h undefines its own copy after the declarations. The two lists must agree in their
// types, or a definition here becomes a separate overload and the declared handler fails to link.
#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

void csta_set_forwarding(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, nullptr);
    int account = feature_account(header, r.device, session, nullptr, status, reason, answer);
    if (!account) return;
    if (const char* error = csta_step_set_forwarding(account, r.type, r.activate, r.destination, r.ring_count)) {
        csta_fail(header, status, reason, answer, error);
        return;
    }
    csta_succeed(header, status, reason, answer, "SetForwardingResponse");
}

void csta_get_forwarding(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, nullptr);
    int account = feature_account(header, r.device, session, nullptr, status, reason, answer);
    if (!account) return;
    status = 200;
    reason = str("Ok");
    answer = get_response(header, "GetForwardingResponse",
                          str::format("<forwardingList>%s</forwardingList>", csta_step_forwarding_list(account, "")));
}

void csta_set_do_not_disturb(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, "doNotDisturbOn");
    int account = feature_account(header, r.device, session, "csta_set_dnd", status, reason, answer);
    if (!account) return;
    csta_step_set_dnd(account, r.flag);
    csta_succeed(header, status, reason, answer, "SetDoNotDisturbResponse");
}

void csta_get_do_not_disturb(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, nullptr);
    int account = feature_account(header, r.device, session, nullptr, status, reason, answer);
    if (!account) return;
    bool on = csta_step_dnd_on(account);
    status = 200;
    reason = str("Ok");
    answer = get_response(header, "GetDoNotDisturbResponse",
                          str::format("<doNotDisturbOn>%s</doNotDisturbOn>", on ? "true" : "false"));
}

void csta_set_message_waiting_indicator(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, "messageWaitingOn");
    int account = feature_account(header, r.device, session, "csta_set_mwi", status, reason, answer);
    if (!account) return;
    // Only "false" changes the setting, by emptying it; other values leave it alone. update_mwi
    // follows in both cases, after any write.
    if (r.flag == str("false")) set_extension_setting(account, str("vm_indicator"), str());
    update_mwi(account, 0);
    csta_succeed(header, status, reason, answer, "SetMessageWaitingIndicatorResponse");
}

void csta_get_message_waiting_indicator(CSTA_HANDLER_ARGS, const str& session) {
    feature_request r = read_request(content, nullptr);
    int account = feature_account(header, r.device, session, nullptr, status, reason, answer);
    if (!account) return;
    str indicator = get_extension_setting(account, str("vm_indicator"));
    // The part before the slash decides: "2/5" is on, "0/5" is off. Without a slash the whole text
    // is read, and an empty one counts as 0, so off.
    int slash = indicator.find("/");
    if (slash >= 0) indicator = indicator.left(slash);
    bool on = leading_number(indicator) != 0;
    status = 200;
    reason = str("Ok");
    answer = get_response(header, "GetMessageWaitingIndicatorResponse",
                          str::format("<messageWaitingOn>%s</messageWaitingOn>", on ? "true" : "false"));
}
