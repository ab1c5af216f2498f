// The accounts of a phone known by its MAC, and the binding of unlisted
// phones to the extensions that ask for one ("*" for good, "?" while
// registered).
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "provisioning/pnp_files.h"

namespace {

const str c_adr("adr"), c_user("user");

// Only a real hardware address may be written into an extension: the MAC
// also comes from a request parameter.
bool is_hardware_address(const str& mac) {
    if (mac.length() != 12) return false;
    for (int i = 0; i < 12; i++)
        if (!is_hex_digit(mac.at(i))) return false;
    return true;
}

// The account whose type record is that extensions row; 0 when none.
int account_of_extension(int extension) {
    return users.find2(str("id"), str::format("%d", extension), str("type"), str("extensions"));
}

void log_binding(const str& text) {
    if (log_enabled(LOG_TFTP, 3)) write_log(LOG_TFTP, 3, text, str::null);
}

}  // namespace

std::vector<int> find_accounts_for_mac(const str& mac_text) {
    std::vector<int> accounts;
    if (mac_text.empty()) return accounts;
    // The macs rows hold upper-case hex digits; a lower-case text would miss
    // them and bind a "*" extension to a phone that already has accounts.
    str mac = mac_text.to_upper();
    std::vector<int32_t> rows = macs.select(c_adr, mac, all_rows, 0, false);
    if (!rows.empty()) {
        std::map<str, int> by_name;
        int user_column = macs.column_index(c_user);
        for (int row : rows) {
            int account = macs.get_at(row, user_column).to_int();
            if (account != 0) by_name[get_user_name(account)] = account;
        }
        for (const auto& a : by_name) accounts.push_back(a.second);
        return accounts;
    }
    if (!is_hardware_address(mac)) return accounts;

    int extension = extensions.find(str("mac"), str("*"));
    int account = extension ? account_of_extension(extension) : 0;
    if (account != 0) {
        log_binding(str::format("TFTP: Bound (permanent) %s to %s", mac, get_user_uri(account, 0)));
        set_extension_setting(account, str("mac"), mac);
        accounts.push_back(account);
        return accounts;
    }
    for (int ext : extensions.select(str("mac"), str("?"), all_rows, 0, false)) {
        account = account_of_extension(ext);
        if (account == 0 || get_user_registrations(account, str()).empty()) continue;
        log_binding(str::format("TFTP: Bound (temporarily) %s to %d", mac, account));
        accounts.push_back(account);
        return accounts;
    }
    return accounts;
}
