// Click-to-dial calls, links and the base URL (see click_to_dial.h).
#include "groups/click_to_dial.h"

#include <vector>

#include "config/identity.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/mutex.h"
#include "sipserver/ports.h"
#include "core/url_text.h"
#include "groups/caller.h"

namespace {

// The numbers come from web forms and CSTA clients and end up in the From
// and To of SIP requests: bytes that could end or bend a header or an
// address are dropped.
str address_safe(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = text.at(i);
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\') continue;
        out += (char)c;
    }
    return out;
}

str make_call(bool auto_answer, int account, const str& first_given, const str& second_given, const str& tag) {
    str first = address_safe(first_given), second = address_safe(second_given);
    int domain = get_user_domain(account);
    str from = format_domain_sip_uri(domain, second);
    str to = format_domain_sip_uri(domain, first);
    int cobj = caller::create(account, from, to);
    caller c(cobj, 0);
    bool started = auto_answer ? c.start_c2d2(first, second, tag, 20) : c.start_c2d(first, second, tag, 20);
    if (!started) return str();
    // The call just created, not an older one between the same parties.
    std::vector<int32_t> first_legs = legs.select(str("ref"), str::format("%d", cobj), 1, 0, false);
    if (first_legs.empty()) return str();
    // The link reports the leg's dialog id only after the dialog started;
    // until then the leg is known by the SIP Call-ID it was given, which
    // the CTI requests accept as well.
    str id = legs.get(first_legs[0], str("id"));
    return id.empty() ? legs.get(first_legs[0], str("cid")) : id;
}

// Whether an HTTPS web listener is open.
bool tls_listener_open() {
    mutex_holder h(web_listeners_mutex);
    for (const web_listener& l : web_listeners)
        if (l.kind == 0 && l.https) return true;
    return false;
}

}  // namespace

str make_c2d_call(int account, const str& first, const str& second, const str& tag) {
    return make_call(false, account, first, second, tag);
}

str make_c2d2_call(int account, const str& first, const str& second, const str& tag) {
    return make_call(true, account, first, second, tag);
}

str web_base_url() {
    str root = get_setting(s_c2d_root);
    if (!root.empty()) return root;
    str scheme = get_setting(s_pref_http_scheme);
    bool https = false;
    if (scheme.empty() || scheme == "https") {
        https = tls_listener_open();
        scheme = https ? "https" : "http";
    }
    // A fixed outside address: the host is the local address that reaches it.
    return str::format("%s://%s", scheme, get_web_address(str(byte(8), byte(8), byte(8), byte(8)), https));
}

str click_to_dial_url(int account, const str& number, bool personal) {
    if (personal) return str::format("%s?dest=%s", "pac_remote_call.htm", url_encode(number));
    // The account's SIP URI without its scheme: user, "@" and domain.
    str uri = get_user_uri(account, 0);
    int colon = uri.find(":");
    if (colon >= 0) uri = uri.substr(colon + 1);
    str base = web_base_url();
    if (base == "-") return str::format("%s?user=%s&dest=%s", "remote_call.htm", url_encode(uri), url_encode(number));
    return str::format("%s/%s?user=%s&dest=%s", base, "remote_call.htm", url_encode(uri), url_encode(number));
}
