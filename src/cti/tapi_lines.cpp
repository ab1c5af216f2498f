// TAPI line messages: LINE_CALLSTATE notifications to the x-tapi
// subscriptions of a bound leg's account, and the MakeCall, Drop and
// CloseCall actions of a client.
#include <climits>

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "cti/leg_state_reports.h"
#include "cti/tapi_actions.h"
#include "groups/click_to_dial.h"
#include "messaging/event_notify.h"
#include "sip/constants.h"
#include "webpages/call_deletion.h"

namespace {

// A decimal number from the leading digits of the text; a text without
// digits gives 0, a huge one is clamped.
int line_number(const str& text) {
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    long long v = 0;
    bool negative = i < n && text.at(i) == '-';
    if (negative) i++;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++)
        if (v <= INT_MAX) v = v * 10 + (text.at(i) - '0');
    if (v > INT_MAX) v = INT_MAX;
    return negative ? -(int)v : (int)v;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

str trimmed(const str& text) {
    int a = 0, b = text.length();
    while (a < b && blank(text.at(a))) a++;
    while (b > a && blank(text.at(b - 1))) b--;
    return text.substr(a, b - a);
}

// The value of the named line of an action text (name without case, the
// later line winning), empty without one.
str field(const str& text, const char* name) {
    str value;
    int n = text.length(), start = 0;
    while (start < n) {
        int end = start;
        while (end < n && text.at(end) != '\n') end++;
        str line = text.substr(start, end - start);
        int colon = line.find(":");
        if (colon > 0 && trimmed(line.left(colon)).equals_nocase(name)) value = trimmed(line.substr(colon + 1, line.length() - colon - 1));
        start = end + 1;
    }
    return value;
}

// The account's x-tapi subscriptions, through the registrations' index on
// the pair "event" and "fuser": only these rows are walked, never every
// tenant's x-tapi subscriptions.
std::vector<int32_t> account_subscriptions(const str& fuser) {
    return registrations.select_pair(str("event"), c_event_x_tapi, str("fuser"), fuser);
}

void notify_all(const std::vector<int32_t>& rows, const str& message) {
    for (int32_t r : rows) send_event_notify(r, c_type_x_tapi, message, c_event_x_tapi);
}

void tapi_click_to_dial(int row, const str& action) {
    str line = field(action, "Line");
    str number = tapi_dial_digits(field(action, "Address"));
    int account = line_number(registrations.get(row, str("fuser")));
    if (log_enabled(LOG_WEB, 6))
        write_log(LOG_WEB, 6, str::format("TAPI: Click to dial to %s", number), str::null);
    if (account <= 0) return;
    make_c2d2_call(account, get_user_name(account), number, line);
}

void tapi_drop_call(int row, const str& action) {
    str key = str::format("%s %s", registrations.get(row, str("fuser")), field(action, "Line"));
    int leg = legs.find(str("tapi"), key);
    if (leg <= 0) return;
    web_delete_call(legs.get(leg, str("ref")).to_int());
}

void tapi_close_line(int row, const str& action) {
    str message = str::format("Message: LINE_CLOSE\r\nLine: %d\r\n", line_number(field(action, "Line")));
    // Only the requesting account's own clients: a client of one tenant
    // must not close the lines of another tenant's clients.
    notify_all(account_subscriptions(registrations.get(row, str("fuser"))), message);
}

}  // namespace

str tapi_dial_digits(const str& address) {
    str out;
    for (int i = 0; i < address.length(); i++) {
        char c = address.at(i);
        if ((c >= '0' && c <= '9') || (c == '+' && out.empty())) out += c;
    }
    return out;
}

str tapi_call_state_message(const str& state, int line) {
    const char* param;
    if (state == "ringback") param = "LINECALLSTATE_OFFERING\r\nParam2: LINECALLORIGIN_OUTBOUND";
    else if (state == "alerting") param = "LINECALLSTATE_RINGBACK\r\nParam2: LINECALLORIGIN_OUTBOUND";
    else if (state == "connected" || state == "holding") param = "LINECALLSTATE_CONNECTED\r\nParam2: LINECALLORIGIN_OUTBOUND";
    else if (state == "onhold") param = "LINECALLSTATE_ONHOLD";
    else if (state == "seized") param = "LINECALLSTATE_DIALTONE";
    else param = "LINECALLSTATE_DISCONNECTED\r\nParam2: LINEDISCONNECTMODE_NORMAL";
    return str::format("Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: %s\r\n", line, param);
}

void tapi_send_call_state(int leg, const str& tapi_reference) {
    if (log_enabled(LOG_APP, 9))
        write_log(LOG_APP, 9,
                  str::format("tapi_send_call_state %d %s %s", leg, tapi_reference, legs.get(leg, str("state"))),
                  str::null);
    int account = line_number(tapi_reference.word(0, ' '));
    int line = line_number(tapi_reference.word(1, ' '));
    std::vector<int32_t> rows = account_subscriptions(str::format("%d", account));
    if (rows.empty()) return;
    notify_all(rows, tapi_call_state_message(legs.get(leg, str("state")), line));
}

void tapi_handle_action(int row, const str& action) {
    str name = field(action, "Action");
    if (name.equals_nocase("MakeCall")) tapi_click_to_dial(row, action);
    else if (name.equals_nocase("Drop")) tapi_drop_call(row, action);
    else if (name.equals_nocase("CloseCall")) tapi_close_line(row, action);
}
