// A phone's button message: the key's number (the user part of To) is
// executed with the feature codes of the registration's domain. Seizing a
// line is for the account that registered (fuser); do-not-disturb, agent
// login and forwarding change the account addressed (tuser).
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "config/agent_membership.h"
#include "messaging/account_events.h"
#include "messaging/coline_unseize.h"
#include "messaging/messaging_listeners.h"
#include "messaging/notice_services.h"
#include "sip/address.h"

namespace {

// The number begins with the code. An empty code matches nothing: with
// the codes tried in order, an unset seize code would otherwise turn every
// key press into a seizure attempt.
bool matches(const str& number, const str& code) {
    return !code.empty() && number.length() >= code.length() && number.left(code.length()) == code;
}

bool equals_code(const str& number, const str& code) { return !code.empty() && number == code; }

void agent_action(int domain, int account, const str& number, const str& login, const str& logout) {
    bool by_login = matches(number, login);
    str name = number.substr(by_login ? login.length() : logout.length());
    int queue = name.empty() ? 0 : find_user(domain, name, false);
    bool log_in;
    if (login == logout)
        log_in = queue ? !acd_has_agent(account, queue) : !is_acd_agent(account);
    else
        log_in = by_login;
    if (log_in) {
        agent_login_pressed.notify(account, queue);
        if (count_extension_legs(account) == 0) account_callback_due.notify(account);
    } else {
        agent_logout_pressed.notify(account, queue);
    }
    send_extension_status_email(account);
}

}  // namespace

void handle_button_message(int registration_row, const str& from, const str& to, const str& body) {
    sip_address to_address(to);
    if (registration_row <= 0 || !registrations.has_row(registration_row)) return;
    int domain = registrations.get(registration_row, str("domain")).to_int();
    str number = to_address.uri().get_user();
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7,
                  str::format("Button message %s from %s (registration %d)", number, from, registration_row), body);
    auto code = [domain](const char* column) { return domains.get(domain, str(column)); };
    str seize = code("code_seize"), unseize = code("code_unseize");
    str dnde = code("code_dnde"), dndd = code("code_dndd");
    str login = code("code_agent_login"), logout = code("code_agent_logout");
    str cfae = code("code_cfae"), cfad = code("code_cfad");
    int addressed = registrations.get(registration_row, str("tuser")).to_int();

    if (matches(number, seize)) {
        str name = number.substr(seize.length());
        coline_unseize_by_name(domain, name);
        coline_seize(domain, registration_row, name);
    } else if (matches(number, unseize)) {
        coline_unseize_by_name(domain, number.substr(unseize.length()));
    } else if (equals_code(number, dnde) || equals_code(number, dndd)) {
        bool on = dnde == dndd ? get_extension_setting(addressed, str("dnd")) != "true" : number == dnde;
        set_extension_setting(addressed, str("dnd"), str(on ? "true" : "false"));
        if (!on && count_extension_legs(addressed) == 0) account_callback_due.notify(addressed);
        send_extension_status_email(addressed);
    } else if (matches(number, login) || matches(number, logout)) {
        agent_action(domain, addressed, number, login, logout);
    } else if (matches(number, cfae)) {
        set_extension_setting(addressed, str("cfa"), number.substr(cfae.length()));
        send_extension_status_email(addressed);
        refresh_button_states(addressed);
    } else if (equals_code(number, cfad)) {
        set_extension_setting(addressed, str("cfa"), str());
        send_extension_status_email(addressed);
        refresh_button_states(addressed);
    }
}
