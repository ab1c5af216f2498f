/*
 * Decides who sends a request and which rows a session may act on. http_request::authenticate
 * tries the TLS client certificate first and falls back to Basic credentials, which are split by
 * read_basic_credentials and then checked as domain, account and password, in that order because
 * an account is looked up within its domain. check_domain_access works on an existing session
 * instead and compares the domain of the named row with the session's own.
 */
#include "web/authentication.h"

#include <string>
#include <string_view>

#include "config/accounts.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "web/http_request.h"
#include "web/http_session.h"

namespace {

// Passed to slowdown after a failed attempt, to make guessing passwords slow.
const int k_failure_pause = 5;

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool same_nocase(std::string_view a, const char* b) { return str::from(a).equals_nocase(b); }

}  // namespace

bool find_certificate_account(const str& certificate_name, int& user, int& domain) {
    if (certificate_name.empty()) return false;
    // Upper-cased for the look-up, so the case used in the certificate does not matter.
    int row = macs.find(str("adr"), certificate_name.to_upper());
    if (row == 0) return false;
    user = macs.get(row, str("user")).to_int();
    domain = get_user_domain(user);
    if (log_enabled(LOG_TLS, 7))
        write_log(LOG_TLS, 7, str::format("User %s authenticated by client certificate", get_user_address(user)),
                  str::null);
    return true;
}

basic_credentials read_basic_credentials(const str& authorization) {
    basic_credentials c;
    // The second blank-separated word; the scheme word is not examined.
    std::string value = authorization.to_string();
    // The views below point into value and decoded, so both strings must stay alive and unchanged
    // until the parts are copied into c.
    std::string_view v = value;
    size_t a = v.find_first_not_of(" \t");
    if (a == std::string_view::npos) return c;
    size_t b = v.find_first_of(" \t", a);
    if (b == std::string_view::npos) return c;
    size_t c1 = v.find_first_not_of(" \t", b);
    if (c1 == std::string_view::npos) return c;
    size_t c2 = v.find_first_of(" \t\r\n", c1);
    std::string decoded = base64_decode(str::from(v.substr(c1, c2 == std::string_view::npos ? v.npos : c2 - c1))).to_string();
    std::string_view d = decoded;
    // For "40@east;domain=west:p:q" the first colon leaves the password "p:q", the semicolon
    // leaves the account text "40@east", and the parameter makes the domain "west" instead of
    // "east". Without a colon the whole text is the name part and the password stays empty.
    size_t colon = d.find(':');
    std::string_view name_part = d.substr(0, colon);
    if (colon != std::string_view::npos) c.password = str::from(d.substr(colon + 1));
    size_t semi = name_part.find(';');
    std::string_view account_text = name_part.substr(0, semi);
    std::string_view params = semi == std::string_view::npos ? std::string_view() : name_part.substr(semi + 1);
    bool& have_domain_parameter = c.domain_given;
    while (!params.empty()) {
        size_t end = params.find(';');
        std::string_view item = params.substr(0, end);
        params = end == std::string_view::npos ? std::string_view() : params.substr(end + 1);
        size_t eq = item.find('=');
        // An item without '=' is passed over; the first "domain" parameter ends the search, so
        // later ones have no effect.
        if (eq == std::string_view::npos) continue;
        if (same_nocase(trimmed(item.substr(0, eq)), "domain")) {
            c.domain = str::from(trimmed(item.substr(eq + 1)));
            have_domain_parameter = true;
            break;
        }
    }
    size_t at = account_text.find('@');
    c.account = str::from(account_text.substr(0, at));
    if (!have_domain_parameter && at != std::string_view::npos) {
        std::string_view host = account_text.substr(at + 1);
        // The host ends at a second '@': "40@east@west" gives the domain "east".
        c.domain = str::from(host.substr(0, host.find('@')));
        c.domain_given = true;
    }
    return c;
}

// user and domain are written before the password is checked, so they are meaningful as a
// signed-in account only when the result is true.
bool http_request::authenticate(const str& header, const str& authorization, int& user, int& domain) {
    if (tls_on && find_certificate_account(endpoint.get_client_certificate_name(), user, domain)) return true;
    basic_credentials c = read_basic_credentials(authorization);
    str domain_name = c.domain;
    // The Host header is used only when the credentials name no domain at all; a domain given as
    // empty is looked up as it is.
    if (!c.domain_given) domain_name = get_header_field(header, str("Host"), ':', str(" \t"));
    domain = find_domain(domain_name);
    if (domain == 0) {
        slowdown(k_failure_pause);
        return false;
    }
    user = find_user(domain, c.account, false);
    if (user == 0) {
        // An empty account name fails at once: nobody guessed a password.
        if (!c.account.empty()) slowdown(k_failure_pause);
        return false;
    }
    str web_pass = get_extension_setting(user, str("web_pass"));
    // An empty setting must never match, or a request without a password would be accepted for an
    // account that has none.
    if (!web_pass.empty() && web_pass == c.password) return true;
    str prov_pass = domains.get(domain, str("prov_pass"));
    // The domain's provisioning password works for each of its accounts, but not while it is still
    // the default one.
    if (!prov_pass.empty() && prov_pass != get_default_domain_password() && prov_pass == c.password) return true;
    slowdown(k_failure_pause);
    return false;
}

bool check_domain_access(const std::map<str, str>& parameters, const http_session& session, const str& kind) {
    // Rights 0 is the administrator, who passes before the parameters or the kind are looked at.
    if (session.rights == 0) return true;
    int own = session.get_variable(str("domain")).to_int();
    if (own == 0) return false;
    auto it = parameters.find(kind);
    if (it == parameters.end()) return false;
    int row = it->second.to_int();
    if (row == 0) return false;
    const table* t = nullptr;
    const char* what = nullptr;
    if (kind == "id") t = &users, what = "user";
    else if (kind == "trunk") t = &trunks, what = "trunk";
    else if (kind == "dialplan") t = &dial_plan, what = "dial plan";
    else return false;
    int row_domain = t->get(row, str("domain")).to_int();
    // A row without a domain is refused without a warning, since there is no other domain to name
    // in the log.
    if (row_domain == 0) return false;
    if (row_domain == own) return true;
    if (log_enabled(LOG_WEB, 3))
        write_log(LOG_WEB, 3,
                  str::format("Warning: someone from %s trying to access %s domain %s", get_domain_name(own),
                              get_domain_name(row_domain), str(what)),
                  str::null);
    return false;
}

