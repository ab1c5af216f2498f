// Shared checks and answers of the CSTA call-control and feature handlers
// (see csta_access.h).
#include "cti/csta_access.h"

#include <string>

#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "cti/csta_messages.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

// Turns the texts of a CSTA request into accounts and legs, decides whether the session may act on
// them, and builds the answers. A handler reads the connection, resolves its device to an account
// and compares that with the account behind the web session; a named leg is then checked against
// the rows of legs. The answer functions set status, reason and answer together, framed with the
// invoke id taken from the request's header.
csta_connection csta_read_connection(const str& raw) {
    csta_connection c;
    for (const csta_child& child : csta_children(raw)) {
        if (child.name.equals_nocase("callID")) c.call_id = child.value;
        else if (child.name.equals_nocase("deviceID")) c.device = child.value;
    }
    return c;
}

int csta_device_account(const str& device) {
    int at = device.find("@");
    // A text without "@" gives a negative position, "@example.com" gives 0, and "40@" fails
    // because 2 + 1 reaches its length of 3.
    if (at <= 0 || at + 1 >= device.length()) return 0;
    return find_user_at_domain(device, false);
}

int csta_session_account(const str& session) {
    http_session* s = session.empty() ? nullptr : find_http_session(session);
    if (!s) return 0;
    int domain = s->get_variable(str("domain")).to_int();
    str user = s->get_variable(str("login_name"));
    // The operator panel's login keeps the name as typed, which may carry
    // the domain ("40@example.com"); the session's domain already says it.
    int at = user.find("@");
    if (at >= 0) user = user.left(at);
    if (!domain || user.empty()) return 0;
    return find_user(domain, user, false);
}

bool csta_may_use_account(const str& session, int account) {
    // The test for 0 matters: a dead session also yields 0, so an unresolved device would
    // otherwise match it.
    return account != 0 && csta_session_account(session) == account;
}

bool csta_leg_in_call_of(int leg, int account) {
    str ref = legs.get(leg, str("ref"));
    // A leg without a call object has no sibling legs to search, so its own ext decides.
    if (ref.empty() || ref.to_int() == 0) return legs.get(leg, str("ext")).to_int() == account;
    str ext = str::format("%d", account);
    for (int32_t l : legs.select(str("ref"), ref, INT32_MAX, 0, false))
        if (legs.get(l, str("ext")) == ext) return true;
    return false;
}

void csta_fail(const str& header, int& status, str& reason, str& answer, const char* value) {
    status = 500;
    reason = str(value);
    answer = csta_frame_message(csta_invoke_id(header), csta_error_response(reason));
}

void csta_refuse(const str& header, const str& device, int& status, str& reason, str& answer) {
    write_log(LOG_APP, 5, str::format("CSTA: Permission denied for %s", device), str::null);
    csta_fail(header, status, reason, answer, "privilegeViolationOnSpecifiedDevice");
}

void csta_succeed(const str& header, int& status, str& reason, str& answer, const char* element) {
    status = 200;
    reason = str("Ok");
    answer = csta_frame_message(csta_invoke_id(header), csta_positive_response(str(element)));
}
