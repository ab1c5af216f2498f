#include "sipserver/trunk_commands.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "sipserver/pending_packet.h"
#include "sipserver/trunk.h"

namespace {

std::set<str> words_of(const str& text) {
    std::set<str> out;
    for (int i = 0;; i++) {
        str w = text.word(i, ' ');
        if (w.empty()) break;
        out.insert(w);
    }
    return out;
}

// Keep-alive and time-out texts are taken as numbers only when they are
// integers; a hostile size must not overflow the timers.
int bounded_int(const str& text) {
    int v = text.to_int();
    if (v < 0) return 0;
    return v > 604800 ? 604800 : v;   // one week, as for expiries
}

void restart(trunk& t) {
    if (t.account.empty())
        t.discover_addresses();
    else
        t.start_registration();
}

}  // namespace

void soap_setup_trunk(const str& content) {
    str name, trunk_name, display, account, icid, domains, registrar, username, password, stun, address, direction,
        disabled, proxy_require, use_uuid, uuid, keepalive, request_timeout, rfc_rtp, analog, dtmf, outbound_proxy,
        did, country, area;
    str expires("3600");
    read_link_values(content, {{"Name", &name},
                               {"TrunkName", &trunk_name},
                               {"DisplayName", &display},
                               {"Account", &account},
                               {"IcidValue", &icid},
                               {"Domains", &domains},
                               {"Registrar", &registrar},
                               {"Username", &username},
                               {"Password", &password},
                               {"Stun", &stun},
                               {"Expires", &expires},
                               {"Address", &address},
                               {"Direction", &direction},
                               {"Disabled", &disabled},
                               {"ProxyRequire", &proxy_require},
                               {"UseUUID", &use_uuid},
                               {"UUID", &uuid},
                               {"Keepalive", &keepalive},
                               {"RequestTimeout", &request_timeout},
                               {"RfcRtp", &rfc_rtp},
                               {"AnalogTrunk", &analog},
                               {"DTMF", &dtmf},
                               {"OutboundProxy", &outbound_proxy},
                               {"DID", &did},
                               {"CountryCode", &country},
                               {"AreaCode", &area}});
    // Names are keys of timers, indexes and log lines; an empty one names
    // no trunk.
    if (name.empty()) return;
    trunk& t = srvtrunks[name];
    t.name = name;
    t.label = trunk_name;
    t.display_name = display;
    t.account = account;
    t.icid_value = icid;
    t.first_domain = domains.word(0, ' ');
    t.registrar = registrar;
    t.account_user = username.empty() ? account : username;
    t.account_password = password;
    t.stun_server = stun;
    t.expires = expires;
    t.address = address;
    t.direction = direction;
    t.disabled = disabled == str::t;
    t.proxy_require = proxy_require;
    if (!use_uuid.empty()) t.use_instance_id = use_uuid == str::f;
    t.uuid = uuid;
    if (keepalive.is_integer()) {
        t.keepalive_interval = bounded_int(keepalive);
        t.keepalive_kind = keepalive_none;
    }
    t.request_timeout = request_timeout.is_integer() ? bounded_int(request_timeout)
                                                     : get_setting(s_max_ring_duration).to_int() + 32;
    t.rfc_rtp = rfc_rtp.equals_nocase("true");
    t.analog_trunk = analog.equals_nocase("true");
    t.dtmf = dtmf.equals_nocase("true");
    if (t.outbound_proxy != outbound_proxy) t.outbound_proxy = outbound_proxy;
    t.domains = words_of(domains);
    t.dids = words_of(did);
    t.country_code = country;
    t.area_code = area;
    restart(t);
}

void soap_delete_trunk(const str& content) {
    str name;
    read_link_values(content, {{"Name", &name}});
    auto it = srvtrunks.find(name);
    if (it == srvtrunks.end()) return;
    trunk& t = it->second;
    trunk::remove_from_index(t, trunk::index_hash, t.line_key);
    trunk::remove_from_index(t, trunk::index_callid, t.call_id);
    if (!t.call_id.empty()) erase_dialog_cseq(t.call_id, t.from_tag);
    srvtrunks.erase(it);
}

void soap_reregister_trunk(const str& content) {
    str name;
    read_link_values(content, {{"Name", &name}});
    auto it = srvtrunks.find(name);
    if (it != srvtrunks.end()) restart(it->second);
}

void ctrl_trunk_status(const str& name, const str& message, const str& minor, const str& report) {
    str body("<sns:TrunkStatus><Trunk>");
    body += xml_escape(name);
    body += "</Trunk><Message>";
    body += xml_escape(message);
    body += "</Message>";
    if (!minor.empty()) {
        body += "<Minor>";
        body += xml_escape(minor);
        body += "</Minor>";
    }
    if (!report.empty()) {
        body += "<Report>";
        body += xml_escape(report);
        body += "</Report>";
    }
    body += "</sns:TrunkStatus>";
    send_ctrl_soap(body);
}
