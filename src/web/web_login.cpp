// Login, logout, anonymous sessions, remembered logins, trusted addresses
// and the operator-panel login (see web_login.h).
#include "web/web_login.h"

#include "config/accounts.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/syslog.h"
#include "security/hash_text.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "config/phone_number.h"
#include "web/request_dispatch.h"
#include "web/web_constants.h"
#include "web/web_sessions.h"

namespace {

// Lives of sessions that are not logged in.
const int k_anonymous_seconds = 60;
const int k_logged_out_seconds = 60;
const int k_pac_logged_out_seconds = 5;
const int k_pac_session_seconds = 60;
const int k_wrong_password_pause = 5;

str parameter(const request_values& v, const char* name) {
    auto it = v.parameters.find(str(name));
    return it == v.parameters.end() ? str() : it->second;
}

str request_host(const request_values& v) {
    return host_without_port(get_header_field(v.header, str("Host"), ':', str(" \t")));
}

// The language choice: "langsel" follows "lang".
void choose_language(http_session& s) {
    s.set_variable(web::c_langsel, select_list_entry(get_setting(s_languages_web), s.get_variable(str("lang"))));
}

str language_or(const str& given, const str& fallback) { return given.empty() ? fallback : given; }

// The domain id when the domains table has exactly one row, else 0.
int single_domain() { return domains.row_count() == 1 ? domains.first_row_id() : 0; }

str new_session_id() { return random_string(20); }

// The login state of a session without its timer (a copied timer would be
// queued as well).
void copy_login_state(const http_session& from, http_session& to) {
    to.rights = from.rights;
    to.page = from.page;
    to.variables = from.variables;
    to.filters = from.filters;
}

// The peer's address text, IPv6 in brackets.
str peer_address_text(const http_request& r) {
    if (r.peer.address.empty()) return str();
    return ip_to_text(r.peer.address, true);
}

void log_administrator_login(const http_request& r, const str& id) {
    str line = str::format("Administrator logged in from %s (session=%s)", peer_address_text(r), short_session_id(id));
    syslog_message(line);
    log_web(5, line);
}

// Enters a session that has just risen in rights under a fresh id (the
// id the browser held before the login dies with the old record), counts
// it and makes it the request's session.
http_session* move_to_new_id(http_request& r, const http_session& record) {
    str old_id = r.session_id;
    str id = new_session_id();
    http_session* s = create_http_session(record, id);
    if (!old_id.empty() && old_id != id) remove_http_session(old_id);
    s = find_http_session(id);
    // The token the page under the old id showed goes with that id.
    if (s) s->renew_form_token();
    if (s) count_session_opened(*s);
    r.session_id = id;
    return s;
}

// The account type word of a remembered login by rights.
str type_word_of_rights(int rights) {
    static const char* const words[] = {"administrator", "domain", "user", "console"};
    return rights >= 0 && rights <= 3 ? str(words[rights]) : str();
}

// Bytes that cannot stand inside the quoted cookie value or would split its
// words: control bytes, blank, '"', ',', ';' and '\'.
bool cookie_safe(const str& text) {
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c <= ' ' || c == 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    }
    return true;
}

// A host name or address fit for the cookie's domain attribute.
bool plain_host(const str& host) {
    if (host.empty()) return false;
    for (int i = 0; i < host.length(); i++) {
        unsigned c = host.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The stored password an account's remembered login or login form is
// checked against, and whether it may match at all (see the login form).
struct account_password {
    bool found = false;
    bool may_match = false;
    str stored;
    str admin_flag;
};

account_password password_of_account(int account, int domain, const str& login_account, const str& entered) {
    account_password p;
    p.found = true;
    if (is_extension(account)) {
        p.stored = get_extension_setting(account, str("web_pass"));
        p.may_match = !entered.empty();
        p.admin_flag = get_extension_setting(account, str("admin"));
    } else {
        p.stored = domains.get(domain, str("prov_pass"));
        int at = login_account.find("@");
        bool nothing_after_at = at < 0 || at == login_account.length() - 1;
        p.may_match = login_account.length() > 5 && nothing_after_at && !entered.empty() &&
                      entered != get_default_domain_password();
        p.admin_flag = str("true");
    }
    return p;
}

bool administrator_password_right(const str& entered) {
    str pw_pass = get_setting(s_pw_pass);
    if (pw_pass.empty()) return entered.empty();
    return md5_hex(entered) == pw_pass;
}

}  // namespace

str index_page_of_rights(int rights) {
    switch (rights) {
    case 0: return web::c_reg_index_htm;
    case 1: return web::c_dom_index_htm;
    case 2: return web::c_usr_index_htm;
    case 3: return web::c_usr_monitor_htm;
    default: return str();
    }
}


str login_cookie_digest(const str& account, const str& password, const str& id) {
    return md5_hex(account + str(":") + password + str(":") + id);
}

// The attributes go without quotes: Chromium drops a cookie whose domain
// attribute is quoted, while it keeps the quoted value.
str login_cookie_value(const str& id, const str& account, const str& type_word, const str& digest, const str& host) {
    if (!cookie_safe(account) || !cookie_safe(id)) return str();
    str value = str::format("\"%s %s %s %s\"; expires=%s; path=/", id, account, type_word, digest,
                            http_time_text(get_setting(s_cookie_duration).to_int()));
    if (plain_host(host)) value += str::format("; domain=.%s", host);
    return value;
}

void send_login_redirect(http_request& r, const str& location, const str& cookie_value) {
    if (!is_printable_text(location)) {
        log_web(4, str::format("Redirect with control bytes from %s refused", r.peer_text()));
        r.send_error_page(str("400 Bad Request"), str("Bad request"));
        r.close_after_send = true;
        return;
    }
    str cookie = cookie_value;
    if (!cookie.empty()) cookie += "; HttpOnly; SameSite=Lax";
    r.send_redirect(location, cookie);
}

// --- logout ----------------------------------------------------------------------

void handle_logout(http_request& r, request_values& v, bool operator_panel) {
    str id = r.session_id;
    r.serve_file(operator_panel ? web::c_pac_logout_htm : web::c_login_htm, get_if_modified_since(v.header));
    // The answer may have released main_mutex: the session may be gone.
    http_session* s = find_http_session(id);
    if (!s) return;
    str allow = s->get_variable(web::c_allow);
    str type = s->get_variable(str("type"));
    bool had_allow = s->has_variable(web::c_allow);
    s->rights = 4;
    s->variables.clear();
    s->filters.clear();
    s->set_variable(str("lang"), get_web_language());
    choose_language(*s);
    if (had_allow) s->set_variable(web::c_allow, allow);
    if (operator_panel && !type.empty()) s->set_variable(str("type"), type);
    schedule_http_session_expiry_in(id, operator_panel ? k_pac_logged_out_seconds : k_logged_out_seconds);
}

void reset_session_for_login(http_session& s) {
    bool had_langsel = s.has_variable(web::c_langsel), had_wrong = s.has_variable(web::c_wrong_password);
    str langsel = s.get_variable(web::c_langsel), wrong = s.get_variable(web::c_wrong_password);
    s.rights = 4;
    s.variables.clear();
    if (had_langsel) s.set_variable(web::c_langsel, langsel);
    if (had_wrong) s.set_variable(web::c_wrong_password, wrong);
}

bool is_login_form_post(const request_values& v) {
    if (!(v.path.empty() || v.page_name == web::c_login_htm)) return false;
    // The account and password fields make it a login; the submit button's
    // own name is not needed, as a form sent by a script (form.submit())
    // carries no button.
    return v.parameters.count(str("login_account")) && v.parameters.count(str("login_password"));
}

void serve_login_page_of_session(http_request& r, request_values& v) {
    http_session* s = r.current_session();
    if (!s) return;
    str who;
    if (s->rights == 0) {
        who = get_setting(s_pw_user);
    } else {
        int account = s->get_variable(str(s->rights == 1 ? "name" : "id")).to_int();
        if (account > 0 && users.has_row(account)) who = get_user_address(account);
    }
    s->set_variable(str("logged_in"), str("true"));
    s->set_variable(str("logged_in_as"), who);
    s->set_variable(str("start_page"), index_page_of_rights(s->rights));
    r.serve_file(web::c_login_htm, str());
    s = r.current_session();
    if (s) s->remove_variable(str("logged_in"));
}

void set_account_page_variables(http_session& s) {
    if (s.rights != 2 && s.rights != 3) return;
    int account = s.get_variable(str("id")).to_int();
    if (account <= 0 || !users.has_row(account)) return;
    s.set_variable(str("account_number"), get_user_name(account));
    str name;
    if (is_extension(account)) {
        str first = get_extension_setting(account, str("first_name"));
        str last = get_extension_setting(account, str("display_name"));
        name = first.empty() ? last : last.empty() ? first : first + str(" ") + last;
    }
    s.set_variable(str("account_name"), name);
    s.set_variable(str("account_named"), str(name.empty() ? "false" : "true"));
}

// --- login form --------------------------------------------------------------------

void handle_login_page(http_request& r, request_values& v) {
    http_session* s = r.current_session();
    if (!s) return;
    str ims = get_if_modified_since(v.header);

    // Pages of allowed types pass without login.
    for (const str& ext : split_to_list(s->get_variable(web::c_allow), " ")) {
        str ending = str(".") + ext;
        if (v.page_name.length() > ending.length() && v.page_name.right(ending.length()) == ending) {
            r.serve_file(v.page_name, ims);
            return;
        }
    }

    str account = parameter(v, "login_account");
    str password = parameter(v, "login_password");
    str type = parameter(v, "login_type");
    str lang = parameter(v, "lang");
    str extension = parameter(v, "login_extension");
    bool submitted = !parameter(v, "login").empty();
    bool remember = parameter(v, "login_cookie") == "true";

    // A telephone number typed as the account: the extension of the
    // account whose "+1" alias has those digits.
    if (!extension.empty()) {
        str digits;
        for (int i = 0; i < account.length(); i++) {
            unsigned c = account.at(i);
            if (c >= '0' && c <= '9') digits += (char)c;
        }
        int alias = user_alias.find(str("name"), str::format("+1%s", digits));
        int user = alias ? user_alias.get(alias, str("user")).to_int() : 0;
        if (user && users.has_row(user) && users.get(user, str("disabled")) != "true")
            account = str::format("%s@%s", extension, get_domain_name(get_user_domain(user)));
    }

    if (submitted) {
        s->set_variable(str("login_password"), password);
        s->set_variable(str("login_account"), account);
        s->set_variable(str("login_name"), account);
        s->set_variable(str("error_password"), str());
    }
    s->set_variable(web::c_reg_prefix, str("reg_"));
    s->set_variable(web::c_dom_prefix, str("dom_"));
    s->set_variable(web::c_usr_prefix, str("usr_"));

    http_session record(4);
    copy_login_state(*s, record);
    str page = v.page_name;
    str cookie_password = password;
    bool administrator = (type == "auto" || type == "system") && administrator_password_right(password) &&
                         get_setting(s_pw_user) == account;
    if (administrator) {
        record.rights = 0;
        record.set_variable(str("lang"), language_or(lang, get_web_language()));
        // The administrator's own start page, whatever the login type: the
        // system pages are where the administrator works. With a single
        // domain that domain is preselected for the domain pages, as at a
        // login from a trusted address.
        int only = single_domain();
        if (type == "auto" && only) record.set_variable(str("domain"), str::format("%d", only));
        page = web::c_reg_index_htm;
        // The administrator's remembered login is checked against the
        // stored digest, never the password itself.
        cookie_password = get_setting(s_pw_pass);
    } else {
        int user = 0, domain = 0;
        str address = complete_address(account, request_host(v));
        bool found = !account.empty() && find_user_by_address(address, user, domain) && user != 0;
        bool right = false;
        if (found) {
            account_password p = password_of_account(user, domain, account, password);
            right = p.may_match && p.stored == password;
            if (right) {
                record.set_variable(str("name"), str::format("%d", user));
                record.set_variable(str("domain"), str::format("%d", domain));
                record.set_variable(web::c_admin, p.admin_flag);
                str ext = users.get(user, str("id"));
                if ((type == "auto" || type == "domain") && p.admin_flag == "true") {
                    record.rights = 1;
                    record.set_variable(str("lang"), language_or(lang, get_domain_web_language(domain)));
                    page = web::c_dom_index_htm;
                } else if (type == "auto" || type == "user") {
                    record.rights = 2;
                    record.set_variable(str("id"), str::format("%d", user));
                    record.set_variable(str("ext"), ext);
                    record.set_variable(str("lang"), language_or(lang, get_user_web_language(user)));
                    page = web::c_usr_index_htm;
                } else if (type == "console") {
                    record.rights = 3;
                    record.set_variable(str("id"), str::format("%d", user));
                    record.set_variable(str("user"), str::format("%d", user));
                    record.set_variable(str("ext"), ext);
                    record.set_variable(str("lang"), language_or(lang, get_user_web_language(user)));
                    page = web::c_usr_monitor_htm;
                }
            }
        }
        if (!right && !account.empty()) {
            s->set_variable(web::c_wrong_password, str("true"));
            s->remove_variable(str("login_password"));
            log_web(3, str("Login attempt with wrong password"));
            r.login_failed = true;
            str id = r.session_id;
            r.slowdown(k_wrong_password_pause);
            s = find_http_session(id);
            if (!s) {
                log_web(5, str("Session expired during waiting"));
                return;
            }
            copy_login_state(*s, record);
        }
    }
    // Checked: the password is kept nowhere.
    record.remove_variable(str("login_password"));

    if (record.rights != 4) {
        choose_language(record);
        record.page = page;
        http_session* raised = move_to_new_id(r, record);
        if (!raised) return;
        str cookie = r.session_id;
        if (remember) {
            str digest = login_cookie_digest(account, cookie_password, r.session_id);
            str value = login_cookie_value(r.session_id, account, type_word_of_rights(record.rights), digest,
                                           request_host(v));
            if (!value.empty()) cookie = value;
        }
        send_login_redirect(r, page, cookie);
        return;
    }
    s = r.current_session();
    if (!s) return;
    s->remove_variable(str("login_password"));
    s->page = web::c_login_htm;
    if (!account.empty()) s->set_variable(str("error_password"), str("true"));
    r.serve_file(web::c_login_htm, ims);
}

// --- new browsers ------------------------------------------------------------------

// A session without login (rights 4) that lives a minute, so that the
// login form it is sent back to carries a form token.
static void redirect_with_anonymous_session(http_request& r, const str& page) {
    http_session record(4);
    record.set_variable(str("lang"), get_web_language());
    str id = new_session_id();
    create_http_session(record, id);
    schedule_http_session_expiry_in(id, k_anonymous_seconds);
    r.session_id = id;
    send_login_redirect(r, page, id);
}

void start_anonymous_session(http_request& r, request_values&) { redirect_with_anonymous_session(r, web::c_login_htm); }

bool handle_trusted_address_login(http_request& r, request_values& v) {
    str peer = peer_address_text(r);
    if (peer.empty()) return false;
    str list = get_setting(s_pw_trusted);
    bool trusted = false;
    int start = 0, n = list.length();
    while (start <= n && !trusted) {
        int end = start;
        while (end < n && list.at(end) != '\r' && list.at(end) != '\n') end++;
        str line = list.substr(start, end - start);
        if (!line.empty() && line == peer) trusted = true;
        if (end < n && list.at(end) == '\r' && end + 1 < n && list.at(end + 1) == '\n') end++;
        start = end + 1;
    }
    if (!trusted) return false;
    str location = v.path.empty() ? web::c_reg_index_htm : v.path;
    if (!is_printable_text(location)) {
        // Refused before any session is made for it.
        send_login_redirect(r, location, str());
        return true;
    }
    http_session record(0);
    record.set_variable(str("lang"), get_web_language());
    record.set_variable(web::c_admin, str("true"));
    int only = single_domain();
    if (only) record.set_variable(str("domain"), str::format("%d", only));
    str id = new_session_id();
    log_administrator_login(r, id);
    http_session* s = create_http_session(record, id);
    count_session_opened(*s);
    r.session_id = id;
    send_login_redirect(r, location, id);
    return true;
}

void restore_session_from_cookie(http_request& r, request_values& v) {
    str type = v.cookie_value.word(2, ' ');
    if (type.empty()) return;
    str id = v.session_id;
    log_web(5, str::format("Restoring existing session %s", short_session_id(id)));
    str account = v.cookie_value.word(1, ' ');
    str digest = v.cookie_value.word(3, ' ');
    bool may_match = false;
    str stored;
    int user = 0, domain = 0;
    if (type == "administrator") {
        // Only the administrator's own name restores an administrator.
        stored = get_setting(s_pw_pass);
        may_match = !account.empty() && account == get_setting(s_pw_user);
    } else {
        user = find_user_at_domain(complete_address(account, request_host(v)), false);
        if (user) {
            domain = get_user_domain(user);
            if (is_extension(user)) {
                stored = get_extension_setting(user, str("web_pass"));
                may_match = !stored.empty();
            } else {
                stored = domains.get(domain, str("prov_pass"));
                int at = account.find("@");
                may_match = account.length() > 5 && (at < 0 || at == account.length() - 1) && !stored.empty() &&
                            stored != get_default_domain_password();
            }
        }
    }
    if (!may_match || digest != login_cookie_digest(account, stored, id)) {
        log_web(5, str("Session could not be restored"));
        return;
    }
    http_session record(4);
    str page;
    str user_text = str::format("%d", user), domain_text = str::format("%d", domain);
    if (type == "administrator") {
        record.rights = 0;
        record.set_variable(str("lang"), get_web_language());
        record.set_variable(web::c_admin, str("true"));
    } else if (type == "domain") {
        record.rights = 1;
        record.set_variable(str("lang"), get_domain_web_language(domain));
        record.set_variable(str("name"), user_text);
        record.set_variable(str("domain"), domain_text);
    } else if (type == "user" || type == "console") {
        record.rights = type == "user" ? 2 : 3;
        record.set_variable(str("lang"), get_user_web_language(user));
        record.set_variable(str("id"), user_text);
        record.set_variable(str("ext"), users.get(user, str("id")));
        record.set_variable(str("name"), user_text);
        record.set_variable(str("domain"), domain_text);
    }
    page = index_page_of_rights(record.rights);
    if (!page.empty()) {
        v.page_name = page;
        v.path = page;
    }
    http_session* s = create_http_session(record, id);
    if (s->rights != 4) count_session_opened(*s);
    r.session_id = id;
}

void handle_operator_panel_login(http_request& r, request_values& v) {
    // A request that tries no login (no "login_account" at all) gets the
    // panel's login form: without it the panel could only be reached by a
    // link that carries the password. Like every posted form it carries a
    // session's token: a browser without session gets an anonymous one
    // first, as for the other login page.
    if (v.parameters.find(str("login_account")) == v.parameters.end()) {
        if (!r.current_session()) {
            redirect_with_anonymous_session(r, web::c_pac_login_htm);
            return;
        }
        r.serve_file(web::c_pac_login_htm, get_if_modified_since(v.header));
        return;
    }
    str given = parameter(v, "login_account");
    str name = given, domain_name;
    int at = given.find("@");
    if (at >= 0) {
        name = given.left(at);
        domain_name = given.substr(at + 1);
    }
    if (domain_name.empty()) domain_name = request_host(v);
    int domain = find_domain(domain_name);
    int account = domain ? find_user(domain, name, false) : 0;
    str stored = account ? get_extension_setting(account, str("web_pass")) : str();
    if (!account || stored.empty() || parameter(v, "login_password") != stored) {
        // Guessing costs the guesser the login page's wait, and the attempt
        // stays counted against the peer.
        log_web(3, str("Operator panel login attempt with wrong password"));
        r.login_failed = true;
        r.slowdown(k_wrong_password_pause);
        r.send_error_page(str("404 Not found"), str("Username or password are not correct"));
        return;
    }
    http_session record(2);
    record.set_variable(str("lang"), get_user_web_language(account));
    record.set_variable(str("id"), str::format("%d", account));
    record.set_variable(str("domain"), str::format("%d", domain));
    record.set_variable(str("login_name"), given);
    record.set_variable(str("type"), str("pac"));
    str id = new_session_id();
    http_session* s = create_http_session(record, id);
    count_session_opened(*s);
    schedule_http_session_expiry_in(id, k_pac_session_seconds);
    r.session_id = id;
    send_login_redirect(r, web::c_pac_user_htm, id);
}
