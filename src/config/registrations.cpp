#include "config/registrations.h"

#include <algorithm>
#include <vector>

#include "config/accounts.h"
#include "config/config_events.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_envelope.h"
#include "core/time.h"
#include "core/xml.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"

namespace {

const int64_t ns_per_second = 1000000000;

// The limits as the last decision computed them; RRU reads them.
int kept_minimum = 0;
int kept_maximum = 0;

const str col_domain("domain"), col_from("from"), col_to("to"), col_fuser("fuser"), col_tuser("tuser"),
    col_event("event"), col_callid("callid"), col_instance("instance"), col_contact("contact"), col_www("www"),
    col_user_agent("user_agent"), col_adr("adr"), col_date("date"), col_ad("ad");
const str blanks(" \t\r\n");

void log_register(int level, const str& text) {
    if (log_enabled(LOG_REGISTER, level)) write_log(LOG_REGISTER, level, text, str::null);
}

// The first ";"-separated word of the Event text, blanks cut, lower case.
str event_package(const str& event) {
    int semicolon = event.find(";");
    str first = semicolon < 0 ? event : event.left(semicolon);
    return first.trim(blanks).to_lower();
}

bool is_vako_device(const str& user_agent) { return user_agent.length() >= 4 && user_agent.left(4).equals_nocase("Vako"); }

bool package_accepted(const str& package, bool vako) {
    if (package.empty() || package == "message-summary" || package == "x-tapi" || package == "presence" ||
        package == "presence.winfo")
        return true;
    return vako && (package == "dialog" || package == "as-feature-event");
}

// Expiry instant of a granted time: 15 seconds of grace on top of any
// non-zero grant, so the device's refresh arrives before the row expires.
rtimestamp expiry_after(rtimestamp from, int granted) {
    int64_t seconds = (int64_t)granted + (granted > 0 ? 15 : 0);
    return rtimestamp(from.value + seconds * ns_per_second);
}

str wall_clock_expiry(int granted) {
    timestamp t = timestamp::now();
    t.add_seconds(granted > 0 ? granted + 15 : granted);
    return t.to_text();
}

int clamp_expiry(int asked, int minimum, int maximum) {
    if (asked < minimum) return minimum;
    if (asked > maximum) return maximum;
    return asked;
}

// The first row of the list that the request's two accounts own: the
// registered (or watched) account and the account owning the device. A
// request never takes over a row of another account, whatever Instance or
// Call-ID it names.
int first_owned_row(const std::vector<int32_t>& rows, const str& tuser, const str& fuser) {
    for (int row : rows)
        if (registrations.get(row, col_tuser) == tuser && registrations.get(row, col_fuser) == fuser) return row;
    return 0;
}

int find_existing_row(const register_request& r, const str& key, const str& tuser, const str& fuser) {
    int row = 0;
    if (!r.instance.empty())
        row = first_owned_row(registrations.select2(col_instance, r.instance, col_event, key, all_rows, 0, false), tuser,
                              fuser);
    if (!row)
        row = first_owned_row(registrations.select2(col_callid, r.call_id, col_event, key, all_rows, 0, false), tuser,
                              fuser);
    if (!row)
        row = first_owned_row(
            registrations.select3(col_tuser, tuser, col_event, key, col_contact, r.contact, all_rows, 0, false), tuser,
            fuser);
    return row;
}

// Live device registrations of the account: expired rows (and rows left
// from before a restart of the monotonic clock) would otherwise keep a
// phone from registering again.
int count_device_registrations(int account, rtimestamp now) {
    int n = 0;
    for (int row : registrations.select2(col_tuser, decimal(account), col_event, str(), all_rows, 0, false))
        if (registration_alive(row, now)) n++;
    return n;
}

// max_regs: the extension's when it is an integer, else the domain's when
// it is an integer, else the system setting.
int registration_limit(int account, int domain) {
    int limit = get_setting(s_max_regs).to_int();
    str d = domains.get(domain, "max_regs");
    if (d.is_integer()) limit = d.to_int();
    if (is_extension(account)) {
        str e = get_extension_setting(account, str("max_regs"));
        if (e.is_integer()) limit = e.to_int();
    }
    return limit;
}

str name_addr_of(int account) { return get_user_name_addr(account, str()); }

}  // namespace

void registration_expiry_limits(int& minimum, int& maximum) {
    minimum = get_setting(s_min_expires).to_int();
    if (minimum <= 0) minimum = 1;
    maximum = get_setting(s_max_expires).to_int();
    if (maximum < minimum) maximum = minimum;
}

int kept_min_expires() { return kept_minimum; }
int kept_max_expires() { return kept_maximum; }

register_response handle_register_request(const register_request& r) {
    register_response response;
    response.call_id = r.call_id;
    response.cseq = r.cseq;
    auto reply = [&](int code, const str& reason, int expires) {
        response.code = code;
        response.reason = reason;
        response.expires = expires;
        send_register_response(r.call_id, r.cseq, code, reason, expires);
        return response;
    };

    // 1. Package.
    str package = event_package(r.event);
    str key = r.event.to_lower();
    if (!package_accepted(package, is_vako_device(r.user_agent))) return reply(489, c_bad_event, 0);

    // 2. From account: the device's owner, whose credentials the server checked.
    int from_account = 0, from_domain = 0;
    sip_address from_address(r.from);
    find_user_by_uri(from_address.uri(), from_account, from_domain);
    if (!from_account) {
        reply(404, c_not_found, 0);
        if (domains.row_count() == 1 && from_domain == 0)
            log_register(5, str::format("You have only one domain and the domain %s cannot be found, consider using "
                                        "\"localhost\" as the domain name",
                                        from_address.uri().get_host()));
        return response;
    }

    // 3. To account, also through the domain's park code.
    int to_account = 0, to_domain = 0;
    bool parked = false;
    sip_address to_address(r.to);
    find_user_by_uri(to_address.uri(), to_account, to_domain);
    if (!to_account && to_domain) {
        str code = domains.get(to_domain, "code_park");
        str user = to_address.uri().get_user();
        if (!code.empty() && user.length() >= code.length() && user.left(code.length()) == code) {
            to_account = find_user(to_domain, user.substr(code.length()), false);
            parked = to_account != 0;
        }
    }
    if (!to_account || !to_domain) return reply(404, c_not_found, 0);

    // 4 to 6. Who may register or subscribe what.
    if (from_domain != to_domain) return reply(403, c_forbidden, 0);
    if (users.cell(from_account, "type") != "extensions") return reply(404, c_not_possible, 0);
    if (package == "dialog" && !may_watch_dialog(to_account, from_account)) return reply(403, c_forbidden, 0);
    // A device registration binds the contact to the account whose
    // credentials were checked; binding it to another account would take
    // over that account's calls.
    if (key.empty() && to_account != from_account && !parked) return reply(403, c_forbidden, 0);

    // 7. Expires.
    rtimestamp now = rtimestamp::now();
    if (!r.expires.is_integer()) log_register(3, str::format("Registration: Cannot handle expiration %s", r.expires));
    int asked = r.expires.to_int();

    str tuser = decimal(to_account), fuser = decimal(from_account);
    auto finish = [&](int granted) {
        reply(200, c_ok, granted);
        if (!r.body.empty() && key == "as-feature-event") apply_feature_event_body(from_account, r.body);
        return response;
    };

    // 8. Contact "*": clearing.
    if (r.contact == "*") {
        if (asked != 0) {
            log_register(3, str("Registration: Cannot remove all registrations after a duration"));
            return finish(0);
        }
        if (key.empty())
            report_registration_status(
                to_account, str::format("Account %s requested clearing of registration database", name_addr_of(to_account)));
        for (int row : registrations.select2(col_tuser, tuser, col_event, key, all_rows, 0, false))
            delete_registration(row);
        return finish(0);
    }

    // 9. The row this request refreshes, if any.
    int row = find_existing_row(r, key, tuser, fuser);

    // 10. Removal.
    if (asked == 0) {
        if (!row) return finish(0);
        if (key.empty())
            report_registration_status(to_account,
                                       str::format("Account %s is removing a registration", name_addr_of(to_account)));
        delete_registration(row);
        device_registration_changed.notify(to_account, false);
        registration_state_changed.notify(to_account);
        return finish(0);
    }

    // 11. Limit of device registrations.
    if (!row && key.empty()) {
        if (count_device_registrations(to_account, now) >= registration_limit(to_account, to_domain))
            return reply(403, c_too_many_registrations, asked);
        report_registration_status(to_account, str::format("Account %s is registering a new contact (%s)",
                                                           name_addr_of(to_account), r.contact));
    }

    // 12. New row.
    bool created = false, device_added = false;
    if (!row) {
        row = registrations.create_row(false);
        created = true;
        registration_count_changed.notify(timestamp::now(), registrations.row_count(), registrations.count(col_event, str()));
        if (key.empty()) {
            device_registration_changed.notify(to_account, true);
            device_added = true;
        }
    }

    // 13. Expiry.
    registration_expiry_limits(kept_minimum, kept_maximum);
    int granted = clamp_expiry(asked, kept_minimum, kept_maximum);

    // 14. The row.
    // A refresh rewrites mostly the same texts; leaving those cells alone
    // spares the value indexes their work.
    // A cell gets a copy of its own: a slice of the link message would keep
    // that whole message alive as long as the row.
    auto put = [&](const str& column, const str& value) {
        if (created || registrations.cell(row, column) != value) {
            std::string bytes = value.to_string();
            registrations.set(row, column, str::from(bytes), false, true);
        }
    };
    put(col_domain, decimal(from_domain));
    put(col_from, r.from);
    put(col_to, r.to);
    put(col_fuser, fuser);
    put(col_tuser, tuser);
    put(col_event, key);
    put(col_callid, r.call_id);
    put(col_instance, r.instance);
    put(col_contact, r.contact);
    put(col_www, r.www);
    put(col_user_agent, r.user_agent);
    put(col_adr, r.transport);
    put(col_date, timestamp((uint64_t)expiry_after(now, granted).value).to_hex());
    if (setting_is_true(s_save_registration)) registrations.set(row, col_ad, wall_clock_expiry(granted), true, true);

    // 15 and 16.
    finish(granted);

    // 17 and 18.
    if (created) subscription_created.notify(r, key, from_account, to_account, row);
    if (device_added) registration_state_changed.notify(to_account);
    return response;
}

void refresh_registration(const str& call_id, unsigned cseq, const str& expires, const str& body) {
    if (call_id.empty()) return;
    int row = registrations.find(col_callid, call_id);
    if (!row) return;
    int granted = clamp_expiry(expires.to_int(), kept_minimum, kept_maximum);
    registrations.set(row, col_date, timestamp((uint64_t)expiry_after(rtimestamp::now(), granted).value).to_hex(), false,
                      true);
    if (setting_is_true(s_save_registration)) registrations.set(row, col_ad, wall_clock_expiry(granted), true, true);
    if (!body.empty() && registrations.get(row, col_event) == "as-feature-event")
        apply_feature_event_body(registrations.get(row, col_fuser).to_int(), body);
}

void expire_registration(const str& call_id) {
    if (call_id.empty()) return;
    int row = registrations.find(col_callid, call_id);
    if (!row) return;
    if (registrations.get(row, col_event).empty()) {
        int account = registrations.get(row, col_tuser).to_int();
        report_registration_status(account, str::format("Registration for account %s expired, removing contact %s",
                                                        name_addr_of(account), registrations.get(row, col_contact)));
    }
    delete_registration(row);
}

register_policy answer_register_policy(const str& call_id, const str& transport, const str& from, const str& to) {
    register_policy p;
    p.call_id = call_id;
    int to_account = 0, to_domain = 0, from_account = 0, from_domain = 0;
    find_user_by_address(to, to_account, to_domain);
    sip_address from_address(from);
    find_user_by_uri(from_address.uri(), from_account, from_domain);
    p.found = to_account != 0;
    if (to_account && from_account && to_domain == from_domain && users.cell(from_account, "type") == "extensions") {
        p.trusted = get_extension_setting(from_account, str("auth_adr"));
        p.realm = from_address.uri().get_host();
        p.username = from_address.uri().get_user();
        p.password = get_extension_setting(from_account, str("password"));
    }
    send_register_policy(p.found, call_id, p.trusted, p.realm, p.username, p.password, p.challenge_refresh);
    return p;
}

void report_registration_status(int account, const str& text) {
    // log_register is an extension setting; another account's type record
    // id would read some extension's cell.
    if (!is_extension(account)) return;
    str how = get_extension_setting(account, str("log_register"));
    if (how.is_integer()) log_register(how.to_int(), text);
    if (how == "email_admin" || how == "email_both")
        registration_mail_to_admin.notify(account, text);
    if (how == "email_user" || how == "email_both") extension_status_mail_due.notify(account);
}

void apply_feature_event_body(int account, const str& body) {
    bool forwarding = false, dnd = false, agent = false;
    str type, activate, dn, dnd_on, ring_count, agent_state;
    str rest = body;
    while (!rest.empty()) {
        xml_node element = xml_node::parse(xml_take_element(rest), false);
        str name = strip_name_prefix(element.name());
        if (name.equals_nocase("SetForwarding"))
            forwarding = true;
        else if (name.equals_nocase("SetDoNotDisturb"))
            dnd = true;
        else if (name.equals_nocase("SetAgentState"))
            agent = true;
        else
            continue;
        str children = element.raw_content();
        while (!children.empty()) {
            xml_node child = xml_node::parse(xml_take_element(children), false);
            str child_name = strip_name_prefix(child.name());
            if (child_name.equals_nocase("forwardingType"))
                type = child.value();
            else if (child_name.equals_nocase("activateForward"))
                activate = child.value();
            else if (child_name.equals_nocase("forwardDN"))
                dn = child.value();
            else if (child_name.equals_nocase("doNotDisturbOn"))
                dnd_on = child.value();
            else if (child_name.equals_nocase("ringCount"))
                ring_count = child.value();
            else if (child_name.equals_nocase("requestedAgentState"))
                agent_state = child.value();
        }
    }

    if (forwarding) {
        bool on = activate.equals_nocase("true");
        str target = on ? dn : str();
        if (type.equals_nocase("forwardImmediate")) {
            set_extension_setting(account, str("cfa"), target);
        } else if (type.equals_nocase("forwardBusy")) {
            set_extension_setting(account, str("cfb"), target);
        } else if (type.equals_nocase("forwardNoAns")) {
            set_extension_setting(account, str("cfn"), target);
            // 64 bits: the ring count comes from the device.
            if (on && !ring_count.empty())
                set_extension_setting(account, str("cfn_timeout"),
                                      str::format("%d", (long long)ring_count.to_int() * 5));
        }
    } else if (dnd) {
        set_extension_setting(account, str("dnd"), dnd_on.equals_nocase("true") ? str::t : str::f);
    } else if (agent) {
        if (agent_state.equals_nocase("loggedOn"))
            agent_login_set.notify(account, true);
        else if (agent_state.equals_nocase("loggedOff"))
            agent_login_set.notify(account, false);
    }
}

bool list_has_token(const str& header, const str& token) {
    int length = header.length(), begin = 0;
    for (int i = 0; i <= length; i++) {
        if (i < length && header.at(i) != ',') continue;
        str element = header.substr(begin, i - begin);
        int semicolon = element.find(";");
        if (semicolon >= 0) element = element.left(semicolon);
        element = element.trim(blanks);
        if (element.empty()) return false;
        if (element.equals_nocase(token)) return true;
        begin = i + 1;
    }
    return false;
}

bool may_watch_dialog(int account, int watcher) {
    str list = users.get(account, "dialog_subscribe");
    if (list.empty() || watcher == account) return true;
    str name = get_user_name(watcher);
    for (int i = 0;; i++) {
        str pattern = list.word(i, ' ');
        if (pattern.empty()) return false;
        if (match_number_pattern(name, pattern)) return true;
    }
}
