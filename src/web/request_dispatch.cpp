// The request dispatcher: one complete HTTP request, its values computed
// once, then a fixed order of tests of which the first that matches answers
// (see request_dispatch.h and http_request.h).
#include "web/request_dispatch.h"

#include <vector>

#include "config/web_pages.h"
#include "core/file.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/text.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/chars.h"
#include "sipserver/access_list.h"
#include "web/authentication.h"
#include "web/form_decoding.h"
#include "web/http_framing.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/upper_handlers.h"
#include "web/web_constants.h"
#include "web/web_login.h"
#include "web/web_sessions.h"

namespace {

// The first line of a message (the request line), without its line end.
str request_line(const str& message) {
    int n = message.length(), i = 0;
    while (i < n && message.at(i) != '\r' && message.at(i) != '\n') i++;
    return message.left(i);
}

// Text up to the first of the bytes in stops (all of it when none).
str cut_at_any(const str& text, const char* stops) {
    for (int i = 0; i < text.length(); i++)
        for (const char* p = stops; *p; p++)
            if (text.at(i) == (unsigned char)*p) return text.left(i);
    return text;
}

// The origin of a POST's "Origin" ("http://host:port") against its "Host":
// equal, case ignored, when the text after "://" is the Host value.
bool same_origin(const str& origin, const str& host) {
    int scheme = origin.find("://");
    if (scheme < 0 || host.empty()) return false;
    return origin.substr(scheme + 3).equals_nocase(host);
}

void logged_in_page(http_request& r, request_values& v, const str& id);

// Equal texts, in a time that does not depend on where they differ.
bool equal_in_constant_time(const str& a, const str& b) {
    if (a.length() != b.length()) return false;
    unsigned diff = 0;
    for (int i = 0; i < a.length(); i++) diff |= (unsigned)(a.at(i) ^ b.at(i));
    return diff == 0;
}

// The "host[:port]" of an absolute address ("http://host:port/path").
str address_authority(const str& address) {
    int scheme = address.find("://");
    if (scheme < 0) return str();
    return cut_at_any(address.substr(scheme + 3), "/?#");
}

}  // namespace

str cross_site_reason(const request_values& v) {
    str fetch_site = get_header_field(v.header, str("Sec-Fetch-Site"), ':', str(" \t"));
    if (fetch_site.equals_nocase("cross-site") || fetch_site.equals_nocase("same-site"))
        return str("Sec-Fetch-Site ") + fetch_site;
    if (!fetch_site.empty()) return str();
    str host = get_header_field(v.header, str("Host"), ':', str(" \t"));
    for (const char* name : {"Origin", "Referer"}) {
        str value = get_header_field(v.header, str(name), ':', str(" \t"));
        if (value.empty()) continue;
        if (host.empty() || !address_authority(value).equals_nocase(host)) return str(name) + str(" of another host");
    }
    return str();
}

namespace {

// Why a form request must not act with this session's rights, or empty
// when it may. A POST must carry the session's form token; a GET with a
// query acts only when the browser does not say (Sec-Fetch-Site, else
// Origin or Referer) that another site's page made it: links of the lists
// carry no token, and a request that names no origin at all passes.
str form_refusal_reason(const request_values& v, http_session& s, const std::map<str, str>& fields) {
    if (v.method == "POST") {
        auto it = fields.find(str("form_token"));
        if (it == fields.end() || it->second.empty()) return str("no form token");
        if (!equal_in_constant_time(it->second, s.form_token())) return str("wrong form token");
        return str();
    }
    return cross_site_reason(v);
}

// Hands the fields to the form handler, or none when the request may not
// act: then nothing runs and the page is served as for a plain request.
void handle_checked_form(http_request& r, const request_values& v, std::map<str, str> fields) {
    http_session* s = r.current_session();
    if (!s) return;
    str reason = form_refusal_reason(v, *s, fields);
    if (!reason.empty()) {
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2,
                      str::format("Form %s from %s refused (%s): nothing changed", v.page_name, r.peer_text(), reason),
                      str::null);
        fields.clear();
    }
    fields.erase(str("form_token"));
    r.handle_form(v.page_name, fields);
}

// Every "session" value of a "Cookie" value, unquoted, in order. A browser
// may hold two: a host's own cookie and a remembered login's cookie for the
// host as domain.
std::vector<str> session_cookie_values(const str& cookie) {
    std::vector<str> values;
    for (const str& item : split_to_list(cookie, ';')) {
        int eq = item.find("=");
        if (eq < 0 || !item.left(eq).trim(str(" \t")).equals_nocase("session")) continue;
        str value = item.substr(eq + 1).trim(str(" \t"));
        if (value.length() >= 2 && value.at(0) == '"' && value.at(value.length() - 1) == '"')
            value = value.substr(1, value.length() - 2);
        values.push_back(value);
    }
    return values;
}

// Of several session cookies the one naming a live session, else the first
// remembered login, else the first.
void choose_session_cookie(request_values& v) {
    std::vector<str> values = session_cookie_values(v.cookie_header);
    if (values.size() < 2) return;
    const str* remembered = nullptr;
    for (const str& value : values) {
        if (find_http_session(cut_at_any(value, " "))) {
            v.cookie_value = value;
            v.session_id = cut_at_any(value, " ");
            return;
        }
        if (!remembered && !value.word(2, ' ').empty()) remembered = &value;
    }
    if (remembered) {
        v.cookie_value = *remembered;
        v.session_id = cut_at_any(*remembered, " ");
    }
}

void dispatch(http_request& r, request_values& v) {
    bool loopback = is_loopback_address(r.peer.address);
    if (!loopback && !r.peer.address.empty())
        report_authentication_result(rtimestamp::now(), r.peer.address, false, str("http"));

    // A form posted by another site's page must not act with this
    // browser's session.
    if (v.method == "POST") {
        str origin = get_header_field(v.header, str("Origin"), ':', str(" \t"));
        if (!origin.empty() && !same_origin(origin, get_header_field(v.header, str("Host"), ':', str(" \t")))) {
            if (log_enabled(LOG_WEB, 4))
                write_log(LOG_WEB, 4, str::format("Cross-site POST from %s refused", r.peer_text()), str::null);
            r.send_error_page(str("403 Forbidden"), str("Cross-site requests are not allowed"));
            return;
        }
    }

    if ((v.content_type == "text/xml" || v.content_type == "application/xml") && soap_over_http_handler(r, v)) return;

    // Files before any session handling.
    if (v.path == web::c_robots_txt) {
        r.serve_file(web::c_robots_txt, get_if_modified_since(v.header));
        return;
    }
    // The containment check resolves the path on disk (several system
    // calls): only for the directories read from the working directory.
    // A stored file is read from the registry or, by a checked name, from
    // the override directory.
    bool on_disk = v.directory == "tftp" || v.directory == "images" || v.directory == "performance";
    bool safe = on_disk && is_safe_relative_path(v.path);
    if (v.directory == "tftp" && safe && serve_provisioning_directory_file(r, v)) return;
    if (v.directory == "images" && safe && serve_recording_image(r, v)) return;
    if (v.directory == "performance" && safe && serve_bar_graph(r, v)) return;
    if (v.raw_uri.find("?") < 0 && v.raw_uri.find("&") < 0 && v.directory != "img" && v.directory != "provisioning" &&
        v.directory != "prov" && v.path.find("/") >= 0 && (safe || !on_disk) && serve_stored_subdirectory_file(r, v))
        return;
    if (v.directory == "x.cgi") {
        r.send_error_page(str("500 Loop Detected"), str("Request would create a loop"));
        return;
    }

    fill_request_parameters(v);

    if (v.directory == "provisioning" || v.directory == "prov") {
        int slash = v.path.find("/");
        r.serve_pnp_file(slash < 0 ? str() : v.path.substr(slash + 1), v.message, v.parameters);
        return;
    }
    if (!r.current_session()) {
        if (v.directory == "post.htm" && handle_remote_form_action(r, v)) return;
        if (handle_phone_request(r, v)) return;
    }

    // The page: the path, or for the root the login page or the session's
    // start page.
    v.page_name = v.path;
    if (v.page_name.empty()) {
        http_session* s = r.current_session();
        v.page_name = s ? index_page_of_rights(s->rights) : web::c_login_htm;
    }

    if (r.current_session() && (v.page_name == web::c_logout_htm || v.page_name == web::c_pac_logout_htm)) {
        handle_logout(r, v, v.page_name == web::c_pac_logout_htm);
        return;
    }
    if (v.directory == web::c_ajax_htm && r.current_session()) {
        ajax_request_handler(r, v);
        return;
    }
    if (!r.current_session() && handle_trusted_address_login(r, v)) return;
    if (!r.current_session() && v.session_id.length() == 20) restore_session_from_cookie(r, v);
    if ((v.page_name == "remote_call.htm" || v.page_name == "pac_remote_call.htm") && handle_click_to_dial_page(r, v))
        return;
    if (v.page_name == web::c_pac_login_htm) {
        handle_operator_panel_login(r, v);
        return;
    }
    if (!r.current_session()) {
        auto it = v.parameters.find(str("auth"));
        if (it != v.parameters.end() && it->second.to_lower() == "basic" && handle_one_shot_basic_request(r, v)) return;
    }

    http_session* s = r.current_session();
    if (!s) {
        start_anonymous_session(r, v);
        return;
    }
    s->page = v.page_name;
    // A logged-in session that opens the login page stays logged in (it
    // ends by logout or by a new login posted from that page).
    bool login_post = is_login_form_post(v);
    if (s->rights != 4 && v.page_name == web::c_login_htm && !login_post) {
        serve_login_page_of_session(r, v);
        return;
    }
    if (v.page_name == web::c_login_htm || (login_post && s->rights != 4)) reset_session_for_login(*s);
    if (serve_session_download(r, v)) return;
    s = r.current_session();
    if (!s) return;
    if (s->rights == 4) handle_login_page(r, v);
    else logged_in_page(r, v, r.session_id);
}

void logged_in_page(http_request& r, request_values& v, const str& id) {
    http_session* s = r.current_session();
    const std::map<str, str>& p = v.parameters;
    bool domain_admin = is_domain_admin_session(s);
    if (domain_admin && check_domain_access(p, *s, str("id")))
        set_page_variable_from_request(p, s->variables, str("id"));
    if (domain_admin) set_page_variable_from_request(p, s->variables, str("delalias"));
    // The operator panel's trunk pages show a trunk by its id to a user
    // too, while the trunks are not the administrator's alone (setting
    // "trunk_dom_admin" not "false"), and only a trunk of the own domain.
    bool trunk_user = s && s->rights == 2 && !(get_setting(s_trunk_dom_admin) == "false");
    if ((domain_admin || trunk_user) && check_domain_access(p, *s, str("trunk")))
        set_page_variable_from_request(p, s->variables, str("trunk"));
    if (domain_admin && check_domain_access(p, *s, str("dialplan")))
        set_page_variable_from_request(p, s->variables, str("dialplan"));
    if (domain_admin)
        for (const char* name : {"skip", "button", "registered", "view_type"})
            set_page_variable_from_request(p, s->variables, str(name));
    set_page_variable_from_request(p, s->variables, str("adrbook"));
    // A form's refusal and result marks belong to the request that caused
    // them: left over, they would show on the next page that tests them
    // (another trunk's or account's page).
    for (const char* mark : {"dom_name", "dom_exists", "dom_created", "dom_primary", "invalid_user_type",
                             "no_more_dom_accounts", "no_more_dom_extensions", "user_exists", "user_created",
                             "user_new", "weak_password", "bad_number", "bad_setting", "wrong_old_password", "bad_pin",
                             "bad_wav"})
        s->remove_variable(str(mark));
    set_account_page_variables(*s);

    schedule_http_session_expiry(id);

    str filename = v.raw_uri;
    while (!filename.empty() && filename.at(0) == '/') filename = filename.substr(1);
    s->set_variable(str("filename"), filename);
    s->set_variable(str("host"), get_header_field(v.header, str("Host"), ':', str(" \t")));
    s->set_variable(str("scheme"), str(r.tls_on ? "https://" : "http://"));
    s->filters = p;

    if (v.method == "POST") {
        str body = get_message_body(v.message);
        if (v.content_type == "multipart/form-data") {
            int semi = v.content_type_raw.find(";");
            str rest = semi < 0 ? str() : v.content_type_raw.substr(semi + 1);
            str boundary = find_param_value(rest, "boundary", ';').trim(str(" \t"));
            std::map<str, str> fields;
            if (decode_multipart_fields(body, boundary, fields)) handle_checked_form(r, v, fields);
        } else {
            handle_checked_form(r, v, p);
        }
    } else if (v.method == "GET") {
        if (p.empty()) r.serve_file(v.page_name, get_if_modified_since(v.header));
        else handle_checked_form(r, v, p);
    } else {
        r.send_status(405, str("Method Not Allowed"), str("text/html"), str("<html>Unknown request</html>\n"));
    }
}

}  // namespace

str host_without_port(const str& host) {
    if (!host.empty() && host.at(0) == '[') {
        int close = host.find("]");
        return close < 0 ? host : host.left(close + 1);
    }
    int colon = host.find(":");
    return colon < 0 ? host : host.left(colon);
}

bool is_printable_text(const str& text) {
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c < ' ' || c == 0x7f) return false;
    }
    return true;
}

request_values read_request_values(const str& message) {
    request_values v;
    v.message = message;
    v.header = get_message_header(message);
    header_field_wanted fields[] = {
        {"Content-Type", "c", &v.content_type_raw}, {"Cookie", nullptr, &v.cookie_header},
        {"User-Agent", nullptr, &v.user_agent}};
    read_header_fields(v.header, fields, 3);
    v.content_type = cut_at_any(v.content_type_raw, ";").trim(str(" \t")).to_lower();
    str line = request_line(message);
    v.first_word = line.word(0, ' ').word(0, '/');
    v.cookie_value = find_param_value(v.cookie_header, "session", ';');
    v.session_id = cut_at_any(v.cookie_value, " ");
    v.method = line.word(0, ' ');
    v.raw_uri = line.word(1, ' ');
    v.page_name = v.raw_uri;
    if (!v.page_name.empty() && v.page_name.at(0) == '/') v.page_name = v.page_name.substr(1);
    v.path = cut_at_any(v.page_name, "?&");
    v.directory = cut_at_any(v.path, "/");
    return v;
}

void fill_request_parameters(request_values& v) {
    int q = v.page_name.find("?");
    if (q >= 0) parse_query_string(v.page_name.substr(q + 1), v.parameters);
    if (v.method == "POST" && v.content_type == "application/x-www-form-urlencoded") {
        std::map<str, str> body_fields;
        parse_query_string(get_message_body(v.message), body_fields);
        for (auto& f : body_fields) v.parameters[f.first] = f.second;
    }
}

bool http_request::handle_request_without_main_mutex(const str& message) {
    request_values v = read_request_values(message);
    // The dispatcher's steps in front of these two read nothing of the
    // session: a form posted from another site and SOAP bodies are left to
    // it, as are the root files and the directories read from disk.
    if (v.method != "GET" || v.content_type == "text/xml" || v.content_type == "application/xml") return false;
    if (v.directory == "tftp" || v.directory == "images" || v.directory == "performance") return false;
    str content, last_modified;
    bool looked_up = v.raw_uri.find("?") < 0 && v.raw_uri.find("&") < 0 && v.directory != "img" &&
                     v.directory != "provisioning" && v.directory != "prov" && v.path.find("/") >= 0 &&
                     is_safe_file_name(v.path);
    bool found = looked_up && web_pages::find_shared_file_text(v.path, content, last_modified);
    bool stored = found && !content.empty();
    if (!stored && v.directory != "x.cgi") return false;
    // From here the request is this path's: its version rules, then what
    // the dispatcher does for it.
    if (!read_version_and_close(message)) return true;
    unsigned answered_before = answers_queued;
    login_failed = false;
    if (!is_loopback_address(peer.address) && !peer.address.empty())
        report_authentication_result(rtimestamp::now(), peer.address, false, str("http"));
    if (stored) {
        send_content(content, mime_type_of(v.path), last_modified, true);
    } else {
        // The name was looked up among the stored files first.
        if (looked_up && !found) web_pages::log_not_found(v.path);
        send_error_page(str("500 Loop Detected"), str("Request would create a loop"));
    }
    if (answers_queued == answered_before) close_after_send = true;
    return true;
}

void http_request::handle_request(const str& message) {
    unsigned answered_before = answers_queued;
    login_failed = false;
    request_values v = read_request_values(message);
    choose_session_cookie(v);
    // The preamble's version and close rules ran in on_input.
    session_id = find_http_session(v.session_id) ? v.session_id : str();
    dispatch(*this, v);
    // A request left without an answer would leave the browser waiting on
    // a kept-alive connection.
    if (answers_queued == answered_before) close_after_send = true;
    session_id = str();
}
