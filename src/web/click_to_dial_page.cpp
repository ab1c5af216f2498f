// The click-to-dial pages ("remote_call.htm", "pac_remote_call.htm") and the
// one-shot Basic requests ("auth=basic"): requests that act for an account
// without the login form, by a session, the extension's web password as
// Basic credentials, or the password as a parameter.
#include <map>

#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "web/brand.h"
#include "groups/click_to_dial.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "config/phone_number.h"
#include "web/request_dispatch.h"
#include "web/web_sessions.h"

namespace {

str parameter(const request_values& v, const char* name) {
    auto it = v.parameters.find(str(name));
    return it == v.parameters.end() ? str() : it->second;
}

str authorization_header(const request_values& v) {
    return get_header_field(v.header, str("Authorization"), ':', str(" \t"));
}

// The realm of the challenge goes into a header: the found domain's name,
// else the request's text after "@" without the bytes that could end or
// bend the header or its quoted string.
str challenge_realm(int account, const str& user) {
    if (account) {
        str name = get_domain_name(get_user_domain(account));
        if (!name.empty()) return name;
    }
    int at = user.find("@");
    str text = at < 0 ? str() : user.substr(at + 1);
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = text.at(i);
        if (c < ' ' || c == 0x7f || c == '"' || c == '\\') continue;
        out += (char)c;
    }
    return out;
}

// The credentials of a click-to-dial page without session: the Basic
// header (a browser on a one-domain system may send the name alone), else
// parameter "auth" in plain text.
str click_to_dial_credentials(const request_values& v, const str& user) {
    str header = authorization_header(v);
    if (header.empty()) return parameter(v, "auth");
    str decoded = base64_decode(header.word(1, ' '));
    int colon = decoded.find(":");
    str name = colon < 0 ? decoded : decoded.left(colon);
    int at = user.find("@");
    str user_name = at < 0 ? user : user.left(at);
    if (name.find("@") < 0 && domains.row_count() == 1 && name == user_name)
        return user + ":" + (colon < 0 ? str() : decoded.substr(colon + 1));
    return decoded;
}

// The extension settings a one-shot request may change: the ones a user
// changes on his own phone or pages, never rights or passwords.
bool user_changeable_setting(const str& name) {
    static const char* const allowed[] = {"dnd", "cfa", "cfb", "cfn", "cw", "agent_login", "wakeup"};
    for (const char* a : allowed)
        if (name == a) return true;
    return false;
}

}  // namespace

bool handle_click_to_dial_page(http_request& r, request_values& v) {
    if (http_session* s = r.current_session()) {
        int account = s->get_variable(str("id")).to_int();
        if (account) {
            int domain = get_user_domain(account);
            str destination = normalize_phone_number(domain, parameter(v, "dest"));
            str source = parameter(v, "src");
            if (source.empty()) source = get_user_name(account);
            if (!destination.empty()) {
                make_c2d2_call(account, source, destination, str());
                r.serve_file(v.page_name, str());
                return true;
            }
        }
    }
    str user = parameter(v, "user");
    int account = find_user_at_domain(user, false);
    if (account && is_extension(account)) {
        int domain = get_user_domain(account);
        str destination = normalize_phone_number(domain, parameter(v, "dest"));
        str source = parameter(v, "src");
        if (source.empty()) source = get_user_name(account);
        str password = get_extension_setting(account, str("web_pass"));
        if (!password.empty() && !destination.empty() &&
            click_to_dial_credentials(v, user) == user + ":" + password) {
            if (parameter(v, "connect") == "true") make_c2d2_call(account, source, destination, str());
            else make_c2d_call(account, source, destination, str());
            r.serve_file(v.page_name, str());
            return true;
        }
    } else {
        account = 0;
    }
    r.send_basic_challenge(challenge_realm(account, user));
    return true;
}

bool handle_one_shot_basic_request(http_request& r, request_values& v) {
    str credentials = authorization_header(v);
    if (credentials.empty()) credentials = parameter(v, "authorization");
    int account = 0, domain = 0;
    if (!r.authenticate(v.header, credentials, account, domain)) {
        if (!credentials.empty()) return false;
        r.send_basic_challenge(get_brand_string(188));
        if (log_enabled(LOG_TFTP, 8)) write_log(LOG_TFTP, 8, str("No Auth: Challenge the sender"), str::null);
        return true;
    }
    str name = parameter(v, "name");
    if (!name.empty() && !user_changeable_setting(name)) {
        if (log_enabled(LOG_WEB, 4))
            write_log(LOG_WEB, 4,
                      str::format("Web: One-shot request of %s may not change setting %s", get_user_name(account),
                                  name.left(64)),
                      str::null);
        r.send_error_page(str("403 Forbidden"), str("This setting cannot be changed this way"));
        return true;
    }
    http_session prototype(2);
    prototype.set_variable(str("lang"), get_user_web_language(account));
    prototype.set_variable(str("id"), str::format("%d", account));
    str id = random_string(20);
    str old_id = r.session_id;
    http_session* s = create_http_session(prototype, id);
    r.session_id = id;
    str filename = v.raw_uri;
    while (!filename.empty() && filename.at(0) == '/') filename = filename.substr(1);
    s->set_variable(str("filename"), filename);
    s->set_variable(str("host"), get_header_field(v.header, str("Host"), ':', str(" \t")));
    s->set_variable(str("scheme"), str(r.tls_on ? "https://" : "http://"));
    s->set_variable(str("user"), str::format("%d", account));
    s->set_variable(str("ext"), users.get(account, str("id")));
    s->filters = v.parameters;
    if (!name.empty()) set_extension_setting(account, name, parameter(v, "value"));
    r.serve_file(v.page_name, str());
    remove_http_session(id);
    r.session_id = old_id;
    return true;
}
