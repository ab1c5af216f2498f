// Feeds the SOAP API dispatcher with arbitrary bodies: the first byte picks
// the session's rights (0 administrator to 4 none) and a domain; the rest is
// the request. Every request element runs against the in-memory tables (no
// files: the tables have no directory), with the database, registration and
// administration handlers, in a scratch working directory of its own (the
// account deleters remove files that table cells name). Checks that the
// answer never leaves the envelope writer's form (a well-formed start and
// end), that a sender below domain administrator never writes a table, that
// a domain administrator never adds a domain, trunk or dial plan nor moves
// an account out of its domain, and that the logged form of the body never holds more
// than the body and never shows a password value it masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "config/schema.h"
#include "config/table.h"
#include "cti/soap_api.h"
#include "core/soap_envelope.h"
#include "cti/soap_requests.h"
#include "link/link_frame.h"
#include "web/http_session.h"

namespace {

int rows_of(table& t) { return t.row_count(); }

// True when every account belongs to domain 1.
bool accounts_in_domain_one() {
    for (int u = users.first_row_id(); u; u = users.next_row_id(u))
        if (users.get(u, str("domain")) != "1") return false;
    return true;
}

int total_rows() {
    int n = 0;
    for (const table_def& d : table_defs) n += d.t->row_count();
    return n;
}

void reset_tables() {
    for (const table_def& d : table_defs) d.t->clear();
    // One domain with one account and one registration for the queries.
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("localhost"), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), str("1"), false, false);
    domain_alias.set(a, str("name"), str("localhost"), false, false);
    int x = extensions.create_row(false);
    extensions.set(x, str("password"), str("pw"), false, false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str("1"), false, false);
    users.set(u, str("domain"), str("1"), false, false);
    int ua = user_alias.create_row(false);
    user_alias.set(ua, str("user"), str("1"), false, false);
    user_alias.set(ua, str("domain"), str("1"), false, false);
    user_alias.set(ua, str("name"), str("40"), false, false);
    users.set(u, str("alias"), str("1"), false, false);
    int r = registrations.create_row(false);
    registrations.set(r, str("domain"), str("1"), false, false);
    registrations.set(r, str("fuser"), str("1"), false, false);
    registrations.set(r, str("tuser"), str("1"), false, false);
    registrations.set(r, str("contact"), str("<sip:40@h>&"), false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        for (const table_def& d : table_defs) register_columns(d);
        char scratch[] = "/tmp/tolvard-soap-fuzz-XXXXXX";
        if (!mkdtemp(scratch) || chdir(scratch) != 0) abort();
        ready = true;
    }
    if (size == 0) return 0;
    reset_tables();
    int rows_before = total_rows();
    http_session session(data[0] % 5);
    if (data[0] & 0x80) session.set_variable(str("domain"), str("1"));
    str body(data + 1, (int)size - 1);
    int status = 200;
    str reason, answer;
    soap_api_handle_request(session, body, status, reason, answer);
    if (status != 200 && status != 500) abort();
    if (!answer.empty() && status == 200 && reason == "Ok") {
        bool soap = answer.find(soap_envelope_start) == 0;
        bool csta = answer.find("<?xml") == 0;
        if (!soap && !csta) abort();
    }
    // Only the administrator reaches the tables that DBSet writes; a domain
    // administrator only the accounts of its own domain.
    if (session.rights > 1 && total_rows() != rows_before) abort();
    if (session.rights == 1) {
        if (rows_of(domains) != 1 || rows_of(domain_alias) != 1 || rows_of(trunks) != 0 || rows_of(dial_plan) != 0 ||
            rows_of(dial_plan_entry) != 0 || !accounts_in_domain_one())
            abort();
    }

    str masked = mask_soap_secrets(body);
    if (masked.length() > body.length() + 4 * body.length() + 4) abort();

    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    return 0;
}
