#include "link/trunk_control.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/xml.h"
#include "link/call_control_listeners.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

namespace {

void send_named(const char* message, const str& name) {
    str m = str::format("<sns:%S>", message);
    add_link_element(m, "Name", name);
    m += str::format("</sns:%S>", message);
    send_srv_soap(m);
}

}  // namespace

void srv_setup_trunk(const trunk_setup_values& v) {
    str m("<sns:SetupTrunk>");
    add_link_element(m, "Name", v.name);
    add_link_element(m, "TrunkName", v.trunk_name);
    add_link_element(m, "DisplayName", v.display_name);
    add_link_element(m, "Account", v.account);
    add_link_element(m, "Registrar", v.registrar);
    add_link_element(m, "Username", v.username);
    add_link_element(m, "Password", v.password);
    add_link_element(m, "OutboundProxy", v.outbound_proxy);
    add_link_element(m, "Expires", v.expires);
    add_link_element(m, "Keepalive", v.keepalive);
    add_link_element(m, "RequestTimeout", v.request_timeout);
    add_link_element(m, "RfcRtp", v.rfc_rtp);
    add_link_element(m, "AnalogTrunk", v.analog_trunk);
    add_link_element(m, "DTMF", v.dtmf);
    add_link_element(m, "UseUUID", v.use_uuid);
    add_link_element(m, "UUID", v.uuid);
    add_link_element(m, "InterOffice", v.inter_office);
    add_link_element(m, "DialPlan", v.dial_plan);
    add_link_element_if_set(m, "Direction", v.direction);
    add_link_element_if_set(m, "Disabled", v.disabled);
    add_link_element_if_set(m, "ProxyRequire", v.proxy_require);
    add_link_element_if_set(m, "Address", v.address);
    add_link_element(m, "Domains", v.domains);
    add_link_element(m, "IcidValue", v.icid_value);
    add_link_element(m, "DID", v.did);
    add_link_element(m, "AreaCode", v.area_code);
    add_link_element(m, "CountryCode", v.country_code);
    m += "</sns:SetupTrunk>";
    send_srv_soap(m);
}

void srv_delete_trunk(const str& name) { send_named("DeleteTrunk", name); }

void srv_reregister_trunk(const str& name) { send_named("ReregisterTrunk", name); }

void soap_trunk_status(const str& content) {
    str trunk, message, minor, report;
    read_link_values(content, {{"Trunk", &trunk}, {"Message", &message}, {"Minor", &minor}, {"Report", &report}});
    int row = trunk.to_int();
    // A trunk deleted while its REGISTER was under way: nothing to keep.
    if (row <= 0 || !trunks.has_row(row)) return;
    str send_email = trunks.get(row, str("send_email"));
    str name = trunks.get(row, str("name"));
    // Written without change notification: the trunk's configuration is
    // unchanged, so the server must not be sent it again.
    if (message == trunks.get(row, str("status"))) {
        if (trunks.get(row, str("minor")) != minor) trunks.set(row, str("minor"), minor, true, false);
    } else {
        str change = str::format("%s (%d) changed to ", name, row);
        change += '"';
        change += message;
        change += '"';
        if (!minor.empty()) {
            change += " (";
            change += minor;
            change += ')';
        }
        if (log_enabled(LOG_TRUNK, 2)) write_log(LOG_TRUNK, 2, str::format("Trunk status %s", change), str::null);
        // One save writes both cells.
        trunks.set(row, str("status"), message, false, false);
        trunks.set(row, str("minor"), minor, true, false);
        if (send_email == "true" || send_email == "all") {
            str body = str::format("Trunk %s. This is a notification email. Do not reply.", change);
            admin_email_listeners.notify(s_email_trunk_change, str::format("Status change on trunk %s", name),
                                         wrap_text(body, 72), str());
        }
    }
    if (!report.empty() && (send_email == "metrics" || send_email == "all"))
        admin_email_listeners.notify(s_email_trunk_change, str::format("Registration Metrics for trunk %s", name), report,
                                     str());
}
