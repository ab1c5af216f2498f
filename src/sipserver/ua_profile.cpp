#include "sipserver/ua_profile.h"

#include "config/pnp_entries.h"
#include "core/rewrite.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/installed_values.h"
#include "sipserver/digest_check.h"
#include "sipserver/pending_packet.h"

namespace {

const str unsupported_user_agent("Unsupported User-Agent");

// Letters, digits, "_", "." and "-" stay, a blank becomes "+", every other
// byte "%" and two hex digits.
str url_encode(const str& text) {
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-') {
            out += (char)c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool pattern_passes(const str& pattern, const str& value) {
    if (pattern.empty() || value.empty()) return true;
    return !regex_match_list(value, pattern, true).empty();
}

void answer(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    if (code == 200) response.expires = str("0");
    send_packet(response);
}

str no_tftp_port() { return str(); }
str no_http_port(bool, const str&) { return str(); }

}  // namespace

constinit installed<str()> tftp_port_source(no_tftp_port);
constinit installed<str(bool https, const str& address)> http_port_source(no_http_port);

void answer_ua_profile(sip_packet& request, const str& event, const ip_address& peer) {
    str vendor = find_param_value(event, "vendor", ';');
    str model = find_param_value(event, "model", ';');
    str version = find_param_value(event, "version", ';');
    if (request.contact.size() != 1) {
        answer(request, 404, unsupported_user_agent);
        return;
    }
    // The entries stay alive while this answer uses them, whatever a
    // reload publishes meanwhile.
    auto entries = pnp_entries.get();
    const pnp_entry* chosen = nullptr;
    for (const auto& e : *entries) {
        const pnp_entry& entry = e.second;
        const str& entry_vendor = entry.pnp_vendor;
        if (entry_vendor.empty()) continue;
        if (!vendor.empty() && regex_match_list(vendor, entry_vendor, true).empty()) continue;
        if (!pattern_passes(entry.pnp_model, model)) continue;
        if (!pattern_passes(entry.pnp_version, version)) continue;
        chosen = &entry;
        break;
    }
    if (!chosen) {
        answer(request, 404, unsupported_user_agent);
        return;
    }
    answer(request, 200, str("Ok"));

    std::map<str, str> v;
    str local = get_local_address(peer.address);
    v[str("ip-adr")] = ip_to_text(local, true);
    v[str("tftp-port")] = tftp_port_source();
    v[str("http-port")] = http_port_source(false, local);
    v[str("https-port")] = http_port_source(true, local);
    // The MAC user part of RFC 6080 is "MAC%3a" and the address: the
    // colon usually arrives escaped.
    str user = request.request_uri.get_user();
    if (!request.request_uri.get_password().empty()) user = user + ":" + request.request_uri.get_password();
    int colon = user.find(":");
    int skip = 1;
    if (colon < 0) {
        colon = user.to_lower().find("%3a");
        skip = 3;
    }
    str mac = colon < 0 ? str() : user.substr(colon + skip);
    if (mac.length() > 12) mac = mac.substr(mac.length() - 12);
    v[str("mac")] = mac;
    v[str("vendor")] = vendor;
    v[str("model")] = model;
    v[str("path")] = str("prov");
    v[str("https-url")] = str::format("https://%s:%s/%s", v[str("ip-adr")], v[str("https-port")], str("prov"));
    v[str("http-url")] = str::format("http://%s:%s/%s", v[str("ip-adr")], v[str("http-port")], str("prov"));
    v[str("http-arg")] = url_encode(v[str("http-url")]);
    v[str("https-arg")] = url_encode(v[str("https-url")]);
    str body = expand_template(chosen->pnp_url, v);

    sip_packet notify(m_notify, request.to, request.from, request.call_id, m_notify);
    notify.request_uri = request.contact[0].uri();
    notify.add_header(c_subscription_state, c_subscription_state_terminated);
    notify.add_header(c_event, str("ua-profile"));
    notify.content_type = chosen->pnp_content_type;
    notify.bodies.push_back(body);
    send_packet(notify);
}
