#include "webpages/settings_form.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "config/host_dns.h"
#include "config/host_network.h"
#include "security/hash_text.h"

namespace {

str value_of(const std::map<str, str>& form, const char* name) {
    auto it = form.find(str(name));
    return it == form.end() ? str() : it->second;
}

bool has_control_byte(const str& value) {
    for (int i = 0; i < value.length(); i++) {
        unsigned c = value.at(i);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// "pw_user": not empty, and no domain part after an "@".
bool acceptable_user_name(const str& value) { return !value.empty() && value.word(1, '@').empty(); }

// Decimal digits with an optional leading "-" (a negative log length means
// no limit), or nothing.
bool number_text(const str& value) {
    for (int i = 0; i < value.length(); i++) {
        unsigned c = value.at(i);
        if (c == '-' && i == 0 && value.length() > 1) continue;
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The first field of a number setting whose value is no number; empty when
// there is none.
str first_field_not_a_number(const std::map<str, str>& form) {
    for (const auto& [name, value] : form) {
        if (name.empty()) continue;
        int index = find_setting(name);
        if (index < SETTINGS_COUNT && setting_holds_number(index) && !number_text(value)) return name;
    }
    return str();
}

}  // namespace

bool is_host_file_setting(int index) {
    switch (index) {
    case s_dns_forwarder1:
    case s_dns_forwarder2:
    case s_dhcp_interface:
    case s_dns_domain_name:
    case s_eth0_dhcp:
    case s_eth1_dhcp: return true;
    default: return false;
    }
}

str save_system_settings(const std::map<str, str>& form) {
    // Checked before anything is stored: a form is saved whole or not at
    // all, and its page says which field was refused.
    str refused = first_field_not_a_number(form);
    if (!refused.empty()) {
        if (log_enabled(LOG_WEB, 1))
            write_log(LOG_WEB, 1, str::format("Settings: %s is no number, nothing saved", refused), str::null);
        return refused;
    }
    bool network_files = false, dhcp_file = false, name_server_files = false;
    for (const auto& [name, value] : form) {
        // The page shows the password fields empty and posts them with every
        // save: two empty fields keep the stored password. Clearing it takes
        // the page's own check box, and for the administrator password the
        // system's consent to empty passwords as well, since an empty one
        // opens the administrator login to anybody.
        if (name == "pw_pass1") {
            if (!form.count(str("pw_pass2")) || !(value == value_of(form, "pw_pass2"))) continue;
            if (!value.empty()) {
                set_setting(s_pw_pass, md5_hex(value), false);
            } else if (value_of(form, "pw_clear") == "true") {
                if (get_setting(s_allow_empty_passwords) == "true") {
                    set_setting(s_pw_pass, str(), false);
                } else if (log_enabled(LOG_WEB, 1)) {
                    write_log(LOG_WEB, 1, str("Settings: the administrator password is not cleared while empty passwords are not allowed"),
                              str::null);
                }
            }
            continue;
        }
        if (name == "email_pass") {
            if (!(value == value_of(form, "email_pass2"))) continue;
            if (!value.empty() || value_of(form, "email_pass_clear") == "true") set_setting(s_email_pass, value, false);
            continue;
        }
        // The stored digest itself is set only through the pair above, never
        // by a field of its own name (which would bypass the rule for
        // clearing it).
        if (name == "pw_pass2" || name == "email_pass2" || name == "pw_clear" || name == "email_pass_clear" ||
            name == "pw_pass" || name == "save" || name == "session")
            continue;
        if (name == "pw_user") {
            if (acceptable_user_name(value)) set_setting(s_pw_user, value, false);
            continue;
        }
        // The empty name would find the unnamed slot.
        if (name.empty()) continue;
        int index = find_setting(name);
        if (index >= SETTINGS_COUNT) continue;
        if (is_host_file_setting(index) && has_control_byte(value)) {
            if (log_enabled(LOG_WEB, 1))
                write_log(LOG_WEB, 1, str::format("Settings: value of %s refused, it holds a control character", name),
                          str::null);
        } else {
            set_setting(index, value, false);
        }
        if (index == s_eth0_dhcp || index == s_eth1_dhcp) network_files = true;
        if (index == s_dhcp_interface || index == s_dns_domain_name || index == s_eth1_dhcp) dhcp_file = true;
        if (index == s_dns_forwarder1 || index == s_dns_forwarder2 || index == s_eth1_dhcp) name_server_files = true;
    }
    save_settings();
    if (network_files) write_os_network_files();
    if (dhcp_file) write_dhcpd_conf();
    if (name_server_files) write_dns_server_files();
    return str();
}
