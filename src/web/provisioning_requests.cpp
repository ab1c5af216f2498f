// A telephone's provisioning file over HTTP or HTTPS: the phone is known by
// the hardware address of its IP address in the ARP table, or by its
// credentials; the file is generated for the accounts found.
#include <algorithm>

#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/xml.h"
#include "web/brand.h"
#include "provisioning/pnp_files.h"
#include "web/http_request.h"

namespace {

// Provisioning lines share the facility of the TFTP server.
void log_pnp(int level, const str& text) {
    if (log_enabled(LOG_TFTP, level)) write_log(LOG_TFTP, level, text, str::null);
}

str parameter(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

// The phones that share the account: every account bound to any address
// the account is bound to, each once in the order found.
std::vector<int> accounts_sharing_phones(int account) {
    std::vector<int> ids;
    for (int row : macs.select(str("user"), str::format("%d", account), 0x7fffffff, 0, false)) {
        str adr = macs.get(row, str("adr"));
        for (int other : macs.select(str("adr"), adr, 0x7fffffff, 0, false)) {
            int id = macs.get(other, str("user")).to_int();
            if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    return ids;
}

bool is_bound(int account, const str& mac) {
    return macs.find2(str("adr"), mac.to_upper(), str("user"), str::format("%d", account)) != 0;
}

}  // namespace

void http_request::serve_pnp_file(const str& path, const str& message, const std::map<str, str>& request_parameters) {
    log_pnp(8, str::format("Received request for file %s", path));
    str transport = tls_on ? str("https") : str("http");
    bool needs_credentials = true;
    str entry = find_pnp_file(path, transport, needs_credentials);
    if (entry.empty()) {
        send_error_page(str("404 Not Found"), str("File ") + path + " not found");
        log_pnp(8, str::format("Error finding %s, Send back 404 Not Found", path));
        return;
    }
    log_pnp(8, str::format("PnP file is %s", entry));
    bool trust = get_setting(s_pnp_use_mac) == "true";
    log_pnp(9, str::format("Trust MAC address is %s", str(trust ? "true" : "false")));

    str mac = peer.address.empty() ? str() : get_mac_address_from_arp(peer.address);
    log_pnp(8, str::format("MAC for IP %s is %s", ip_to_text(peer.address, true),
                           mac.empty() ? str("not in ARP table") : mac));
    str vendor = mac.empty() ? str() : find_vendor_by_mac(mac);
    if (trust && vendor.empty() && !mac.empty())
        log_pnp(7, str::format("Could not identify phone vendor for MAC %s", mac));

    std::vector<int> accounts;
    if (trust && !vendor.empty()) accounts = find_accounts_for_mac(mac);

    if (accounts.empty() && needs_credentials) {
        if (!mac.empty()) log_pnp(8, str::format("MAC %s is not assigned to any extension. Look for auth info.", mac));
        int header_end = message.find("\r\n\r\n");
        str header = header_end < 0 ? message : message.left(header_end + 2);
        str credentials = get_header_field(header, str("Authorization"), ':', str(" \t"));
        if (credentials.empty()) credentials = parameter(request_parameters, "authorization");
        int user = 0, domain = 0;
        bool ok = authenticate(header, credentials, user, domain);
        str asked_mac = parameter(request_parameters, "mac");
        if (ok && user != 0) {
            // Another phone's accounts (with their SIP passwords) only for an
            // account bound to that phone.
            if (!asked_mac.empty() && is_bound(user, asked_mac)) {
                accounts = find_accounts_for_mac(asked_mac);
            } else {
                if (!asked_mac.empty())
                    log_pnp(7, str::format("Account %s is not bound to MAC %s, parameter ignored",
                                           get_user_address(user), asked_mac.left(40)));
                accounts = accounts_sharing_phones(user);
                if (accounts.empty()) accounts.push_back(user);
            }
        } else if (ok && domain != 0) {
            if (!asked_mac.empty()) {
                accounts = find_accounts_for_mac(asked_mac);
                log_pnp(9, str::format("Found %d users for domain authenticated account with explicit mac %s",
                                       (int)accounts.size(), asked_mac.left(40)));
            } else if (!vendor.empty()) {
                accounts = find_accounts_for_mac(mac);
                log_pnp(9, str::format("Found %d users for domain authenticated account with mac %s",
                                       (int)accounts.size(), mac));
            }
            // A domain's provisioning password opens its own accounts only.
            accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                          [&](int a) { return get_user_domain(a) != domain; }),
                           accounts.end());
        } else if (!ok) {
            if (credentials.empty()) {
                send_basic_challenge(get_brand_string(188));
                log_pnp(8, str("No Auth: Challenge the sender"));
                return;
            }
            send_error_page(str("400 Check Authorization"), str("Check the password settings on your device"));
            if (user != 0)
                log_pnp(7, str::format("Invalid Auth from user %s: 400 Check Authorization to the sender",
                                       get_user_address(user)));
            else
                log_pnp(7, str("Invalid Auth from unknown user: 400 Check Authorization to the sender"));
            return;
        }
    }

    std::map<str, str> parameters = request_parameters;
    parameters[str("ip")] = peer.address;
    parameters[str("mac")] = mac;
    parameters[str("filename")] = path;
    str content = generate_pnp_file(accounts, entry, parameters);
    if (content.empty()) {
        send_error_page(str("404 Not Found"), str("File ") + path + " is empty");
        log_pnp(8, str::format("Error generating or finding %s, Send back 404 Not Found", entry));
        return;
    }
    if (content.at(0) == '<') {
        log_pnp(9, str::format("Sending xml config file %s", entry));
        send_content(content, str("text/xml"), str(), true);
    } else {
        log_pnp(9, str::format("Sending text config file %s", entry));
        send_content(content, str("text/plain"), str(), true);
    }
}
