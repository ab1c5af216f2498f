#include "messaging/event_delivery.h"

#include <climits>
#include <set>

#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "link/message_commands.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/button_state.h"
#include "messaging/voice_messages.h"
#include "provisioning/http_client.h"
#include "sip/uri.h"

namespace {

const char mwi_event[] = "message-summary";
const char mwi_type[] = "application/simple-message-summary";

}  // namespace

void event_post_done(const str&, const str&, const str&, int, const str&, const str&) {
    // Failures are logged by the HTTP client; the device gets the next
    // state change anyway.
    assert_locked(main_mutex, "web_callback");
}

void send_event_notify(int registration_row, const str& content_type, const str& body, const str& event) {
    if (!registrations.has_row(registration_row)) return;
    str contact = registrations.get(registration_row, str("contact"));
    str plain = contact.trim(str::lws);
    if (!plain.empty() && plain.at(0) == '<') plain = plain.substr(1);
    int colon = plain.find(":");
    str scheme = colon > 0 ? plain.left(colon).to_lower() : str();
    if (scheme == "http" || scheme == "https") {
        str extra;
        // A content type holding a line end would add headers of its own.
        if (!content_type.empty() && content_type.find("\r") < 0 && content_type.find("\n") < 0)
            extra = str::format("Content-Type: %s\r\n", content_type);
        str s, address, path;
        parse_http_url(plain.trim_right('>'), s, address, path);
        http_client_request(str(), s.empty() ? scheme : s, address, path, str("POST"), body, extra, event_post_done);
    } else if (scheme == "soap" || scheme == "soaps") {
        return;
    } else {
        srv_send_notify(registrations.get(registration_row, str("callid")), event, content_type, body);
    }
}

void send_user_notify(int account, int registration, const str& event, const str& content_type, const str& body) {
    bool mwi = event == mwi_event;
    if (registration != 0) {
        send_event_notify(registration, content_type, body, event);
        if (mwi && log_enabled(LOG_APP, 6))
            write_log(LOG_APP, 6,
                      str::format("Sent MWI notification \"%s\" to user %s",
                                  get_extension_setting(account, str("vm_indicator")), get_user_address(account)),
                      str::null);
        return;
    }
    std::vector<int> found = get_user_registrations(account, event);
    if (found.empty() && (mwi || event == "check-sync")) found = get_user_registrations(account, str());
    // A row reached both directly and through a list index gets one body.
    std::set<int> ids(found.begin(), found.end());
    if (ids.empty()) {
        if (mwi && log_enabled(LOG_APP, 6))
            write_log(LOG_APP, 6,
                      str::format("No Reg, not sending MWI notification \"%s\" to user %s",
                                  get_extension_setting(account, str("vm_indicator")), get_user_address(account)),
                      str::null);
        return;
    }
    for (int id : ids) {
        send_event_notify(id, content_type, body, event);
        if (mwi && log_enabled(LOG_APP, 6))
            write_log(LOG_APP, 6,
                      str::format("Reg %d, Sent MWI notification %s to user %s", id,
                                  get_extension_setting(account, str("vm_indicator")), get_user_address(account)),
                      str::null);
    }
}

str mwi_summary_body(int account) {
    str indicator = get_extension_setting(account, str("vm_indicator"));
    int domain = get_user_domain(account);
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(domains.get(domain, str("mb_prefix")) + get_user_name(account));
    uri.set_host(get_domain_name(domain));
    str out = indicator.to_int() != 0 ? str("Messages-Waiting: yes\r\n") : str("Messages-Waiting: no\r\n");
    out += "Message-Account: ";
    out += uri.print();
    out += "\r\n";
    if (!indicator.empty()) {
        out += "Voice-Message: ";
        out += indicator;
        out += "\r\n";
    }
    return out;
}

void update_mwi(int account, int registration) {
    note_messaging_request(str::format("update_mwi %d %d", account, registration));
    str body = mwi_summary_body(account);
    send_user_notify(account, registration, str(mwi_event), str(mwi_type), body);
    if (registration != 0) return;
    int desk = find_hot_desk_extension(get_user_domain(account), get_user_name(account));
    if (desk > 0 && desk != account) send_user_notify(desk, 0, str(mwi_event), str(mwi_type), body);
}

str count_voice_messages(int account) {
    message_counts c;
    load_message_list(account, c);
    return str::format("%d/%d (%d/%d)", c.new_count, c.heard, c.new_urgent, c.heard_urgent);
}

bool refresh_vm_indicator(int account) {
    if (get_extension_setting(account, str("mwi")) == "false") return false;
    str text = count_voice_messages(account);
    if (text == get_extension_setting(account, str("vm_indicator"))) {
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5,
                      str::format("Nothing changed in the MWI state %s on user %s", text, get_user_address(account)),
                      str::null);
        return false;
    }
    // The write announces the new state (update_mwi).
    set_extension_setting(account, str("vm_indicator"), text);
    return true;
}

void update_vm_indicator(int account) {
    note_messaging_request(str::format("update_vm_indicator %d 0", account));
    refresh_vm_indicator(account);
    refresh_button_states(account);
    for (int button : buttons.select2(str("user"), decimal(account), str("type"), str("mwi"), INT_MAX, 0, false))
        push_button_state(button, false);
}
