/*
 * Computes the values that template placeholders write. write_pnp_variable first asks
 * phone_variable, whose keys are tried even without an account, then account_variable when there
 * is an account. Both deliver the plain value and tell whether it needs escaping, so masking and
 * escaping happen in one place at the end. The two exported lookups for button types and multicast
 * groups read the same configuration tables as the variables do.
 */
#include "provisioning/pnp_variables.h"

#include "config/account_lists.h"
#include "config/button_profiles.h"
#include "config/domain_language.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/text.h"
#include "sipserver/ports.h"
#include "core/url_text.h"
#include "provisioning/pnp_template.h"
#include "provisioning/time_zone_parameters.h"
#include "config/user_time_zone.h"
#include "provisioning/vendor_dial_plans.h"
#include "security/md5.h"
#include "sip/packet.h"
#include "sipserver/local_sip_address.h"

namespace {

// A vocabulary name: the length first, so most names are ruled out without
// reading their bytes.
template <size_t N>
bool is(const str& key, const char (&name)[N]) {
    return key.length() == int(N - 1) && key == name;
}

str word_at(const std::vector<str>& words, size_t i) { return i < words.size() ? words[i] : str(); }

// A missing attribute reads as empty text.
str attribute(const pnp_variable_context& c, const char* key) {
    auto it = c.attributes->find(str(key));
    return it == c.attributes->end() ? str() : it->second;
}

// The phone's address bytes; anything but an IPv4 or IPv6 address counts as
// none, so a query text never reaches the address lookups as an address.
str phone_ip(const pnp_variable_context& c) {
    str ip = attribute(c, "ip");
    return ip.length() == 4 || ip.length() == 16 ? ip : str();
}

// The exchange's own address toward the phone, as the phone should dial it.
str local_address_text(const pnp_variable_context& c) {
    return replace_ip_address(ip_to_text(get_local_address(phone_ip(c)), true));
}

ip_address local_sip_address(const pnp_variable_context& c, int transport) {
    // Transports are numbered 1 for UDP, 2 for TCP and 3 for TLS throughout these functions.
    return get_local_sip_address(str(), transport, phone_ip(c));
}

str sip_contact_text(const pnp_variable_context& c, int transport) {
    return replace_ip_address(address_to_text(local_sip_address(c, transport)));
}

str http_url(const pnp_variable_context& c, bool https, const std::vector<str>& words) {
    // The optional second word replaces the default path. The port is written even when it is the
    // usual one, unlike in http_resource.
    str path = words.size() > 1 ? words[1] : str("prov");
    return str::format("%s://%s:%s/%s", https ? "https" : "http", local_address_text(c),
                       get_http_port_for_address(https, phone_ip(c)), path);
}

str http_resource(const pnp_variable_context& c, const std::vector<str>& words) {
    int row = pnp_parms.find(str("name"), word_at(words, 1));
    // A missing parameter row or an empty value gives empty text, so no half-built address reaches
    // the phone.
    if (row <= 0) return str();
    str v = pnp_parms.get(row, str("value"));
    if (v.empty()) return str();
    // A value that is already a full address passes through unchanged; anything else is taken as a
    // file below the path on this server.
    if (v.left(7) == "http://" || v.left(8) == "https://") return v;
    str path = words.size() > 2 ? words[2] : str("prov");
    str port = get_http_port_for_address(false, phone_ip(c));
    if (port == "80") return str::format("http://%s/%s/%s", local_address_text(c), path, v);
    return str::format("http://%s:%s/%s/%s", local_address_text(c), port, path, v);
}

int parameter_transport(const str& name, bool& found) {
    int row = pnp_parms.find(str("name"), name);
    found = row > 0;
    // The 1 returned here is only a filler; callers look at found first. A row with a value other
    // than tls or tcp really means UDP.
    if (!found) return 1;
    str v = pnp_parms.get(row, str("value"));
    if (v.equals_nocase("tls")) return 3;
    if (v.equals_nocase("tcp")) return 2;
    return 1;
}

// The choices go in order: the plain domain name when that setting is on, then the transport named
// by the parameter, then the best transport with a configured port.
str outbound_proxy(const pnp_variable_context& c, int domain, const std::vector<str>& words) {
    if (setting_is_true(s_provision_domain_name)) return str::format("sip:%s", get_domain_name(domain));
    bool found = false;
    int transport = parameter_transport(word_at(words, 1), found);
    if (!found) {
        // TLS is preferred over TCP, and UDP is left when neither port is set.
        if (!get_setting(s_ip_sip_tls_port).empty())
            transport = 3;
        else if (!get_setting(s_ip_sip_tcp_port).empty())
            transport = 2;
        else
            transport = 1;
    }
    str contact = sip_contact_text(c, transport);
    if (transport == 3) return str::format("sip:%s;transport=tls", contact);
    if (transport == 2) return str::format("sip:%s;transport=tcp", contact);
    // UDP is the default transport of a sip address and needs no suffix.
    return str::format("sip:%s", contact);
}

// The N-th blank-separated word of a list as "sip:word@domain".
str nth_contact(const str& list, int64_t n, int domain) {
    // Counting starts at 1: n = 2 on "40 41 42" gives sip:41 at the domain. A number below 1 or
    // past the end gives empty text.
    if (n < 1) return str();
    int64_t seen = 0;
    int len = list.length();
    int i = 0;
    while (i < len) {
        while (i < len && list.at(i) == ' ') i++;
        int start = i;
        while (i < len && list.at(i) != ' ') i++;
        // The length test keeps blanks at the end of the list from counting as a word.
        if (i > start && ++seen == n) return str::format("sip:%s@%s", list.substr(start, i - start), get_domain_name(domain));
    }
    return str();
}

// The button rows of a number that belong to the account's profile in its domain.
std::vector<int32_t> account_button_rows(int account, const str& number) {
    // The same button number can occur in several profiles, so each row is kept only if its
    // profile is the account's and that profile belongs to the account's domain. Table order is
    // kept, which the callers' choice of the last row depends on.
    std::vector<int32_t> out;
    int profile = get_button_profile(account);
    int domain = get_user_domain(account);
    for (int32_t row : buttons.select(str("number"), number, 0x7fffffff, 0, false)) {
        if (buttons.get(row, str("profile")).to_int() != profile) continue;
        if (button_lists.get(profile, str("domain")).to_int() != domain) continue;
        out.push_back(row);
    }
    return out;
}

str enum_button(int account, const std::vector<str>& words) {
    // The words are the button number, a default text and then type=text choices. With "3 none
    // speed=fkey", a button 3 of type speed gives "fkey" and a missing button gives "none".
    str result = url_decode_to_lines(word_at(words, 2));
    for (int32_t row : account_button_rows(account, word_at(words, 1))) {
        str type = buttons.get(row, str("type"));
        for (size_t i = 3; i < words.size() && !words[i].empty(); i++) {
            int eq = words[i].find("=");
            str key = eq < 0 ? words[i] : words[i].left(eq);
            if (key == type) {
                // A choice without "=" gives empty text. The outer loop goes on, so a later row
                // with a matching choice overrides this result.
                result = url_decode_to_lines(eq < 0 ? str() : words[i].substr(eq + 1));
                break;
            }
        }
    }
    return result;
}

// The words are scope, column, default and then value=text choices. False means there is no
// account or the scope is unknown; a value without a choice is still a success and gives the
// default.
bool enum_value(const pnp_variable_context& c, const std::vector<str>& words, str& out) {
    if (c.account == 0) return false;
    str scope = word_at(words, 1).to_lower();
    str column = word_at(words, 2).to_lower();
    int domain = get_user_domain(c.account);
    str v;
    if (is(scope, "extension")) {
        // The language columns go through their own lookup functions instead of being read as
        // plain settings.
        if (is(column, "lang_web"))
            v = get_user_web_language(c.account);
        else if (is(column, "lang_audio"))
            v = get_user_audio_language(c.account, domain);
        else
            v = get_extension_setting(c.account, column);
    } else if (is(scope, "domain")) {
        if (is(column, "lang_web"))
            v = get_domain_web_language(domain);
        else if (is(column, "lang_audio"))
            v = get_domain_audio_language(domain);
        else if (is(column, "lang_tones"))
            v = domains.get(domain, str("lang_tones"));
        else
            v = domains.get(domain, column);
    } else {
        return false;
    }
    // The first matching choice wins. For "enum domain lang_tones us de=49 en=1", the tones value
    // "de" gives 49 and "fr" gives us.
    for (size_t i = 4; i < words.size(); i++) {
        int eq = words[i].find("=");
        str key = eq < 0 ? words[i] : words[i].left(eq);
        // The choice's key is decoded before the comparison, so it can hold characters that would
        // otherwise split or end the word.
        if (url_decode_to_lines(key) == v) {
            out = url_decode_to_lines(eq < 0 ? str() : words[i].substr(eq + 1));
            return true;
        }
    }
    // The default is written as it stands, without the decoding the choices get.
    out = word_at(words, 3);
    return true;
}

// Variables that work without an account; true when the key is one of them.
bool phone_variable(const str& key, const std::vector<str>& words, const str& inside, const pnp_variable_context& c,
                    str& out, bool& escaped) {
    // Values are escaped unless a branch below says otherwise; a new variable is therefore escaped
    // by default.
    escaped = true;
    if (is(key, "mac")) {
        escaped = false;
        str mac = attribute(c, "mac");
        // A request without a MAC address gets twelve zeros, so the file keeps a value of the
        // usual length.
        out = mac.empty() ? str("000000000000") : mac;
    } else if (is(key, "ip-adr")) {
        out = local_address_text(c);
    } else if (is(key, "sip-udp-port") || is(key, "sip-tcp-port") || is(key, "sip-tls-port")) {
        int transport = is(key, "sip-udp-port") ? 1 : is(key, "sip-tcp-port") ? 2 : 3;
        out = decimal(local_sip_address(c, transport).port);
    } else if (is(key, "sip-port")) {
        bool found = false;
        int transport = parameter_transport(word_at(words, 1), found);
        // The key still counts as known when its parameter is missing: nothing is written and the
        // function returns true.
        if (!found) {
            if (log_enabled(LOG_TFTP, 7))
                write_log(LOG_TFTP, 7, str::format("PnP parameter %s not found", word_at(words, 1)), str::null);
        } else {
            out = decimal(local_sip_address(c, transport).port);
        }
    } else if (is(key, "http-url") || is(key, "https-url")) {
        out = http_url(c, is(key, "https-url"), words);
    } else if (is(key, "http-resource")) {
        out = http_resource(c, words);
    } else if (is(key, "ldap-port")) {
        out = get_ldap_port_for_address(phone_ip(c));
    } else if (is(key, "tz")) {
        escaped = false;
        // Without an account the zone stays empty and the lookup gets only the options and the
        // phone's address.
        str zone = c.accounts->empty() || c.account == 0 ? str() : get_user_time_zone(c.account);
        // Takes the raw text behind the keyword instead of the words, so the blanks between the
        // options survive.
        str rest = inside.substr(words[0].length()).trim(str::lws);
        out = get_time_zone_parameter(zone, rest, phone_ip(c));
    } else if (is(key, "attribute")) {
        // The phone's own query text: escaped like any other value in XML files.
        auto it = c.attributes->find(word_at(words, 1));
        if (it != c.attributes->end()) out = it->second;
    } else if (is(key, "language")) {
        if (c.account != 0) out = get_user_web_language(c.account);
    } else if (is(key, "enum")) {
        // A failed enum still counts as handled and writes empty text.
        if (!enum_value(c, words, out)) out = str();
    } else if (is(key, "global")) {
        int index = find_setting(word_at(words, 1).to_lower());
        // An unknown setting name gives a negative index and leaves the value empty.
        if (index >= 0) out = get_setting(index);
    } else if (key.left(8) == "adrbook-") {
        // These keys belong in the body of an adrbook loop, where c.account holds a row of the
        // address book instead of a user.
        str column;
        if (is(key, "adrbook-first-name")) column = "first";
        else if (is(key, "adrbook-last-name")) column = "name";
        else if (is(key, "adrbook-number")) column = "number";
        else if (is(key, "adrbook-speed")) {
            str speed = adrbook.get(c.account, str("speed"));
            // The first character of the stored speed dial is cut off: "*12" gives 12.
            out = speed.empty() ? str() : speed.substr(1);
            return true;
        } else if (is(key, "adrbook-name")) {
            str first = adrbook.get(c.account, str("first")), name = adrbook.get(c.account, str("name"));
            out = first;
            // The blank is added only between two names, so a single name gets no stray blank at
            // either end.
            if (!first.empty() && !name.empty()) out += " ";
            out += name;
            return true;
        } else {
            return false;
        }
        out = adrbook.get(c.account, column);
    } else {
        return false;
    }
    return true;
}

bool account_variable(const str& key, const std::vector<str>& words, const pnp_variable_context& c, str& out,
                      bool& escaped) {
    // The caller has checked that the account is not 0.
    int account = c.account;
    escaped = true;
    int domain = get_user_domain(account);
    // Feature codes, buddy words and dial plans are typed into forms or
    // description files, so an XML file gets them escaped like the account
    // values: a quote in a buddy word must not end the phone's attribute.
    if (is(key, "starcode")) {
        // The argument names the domain column to read.
        out = domains.get(domain, word_at(words, 1));
    } else if (is(key, "account")) {
        out = get_user_name(account);
    } else if (is(key, "mwicallback")) {
        // The prefix goes directly before the user name: prefix 8 and user 41 give 841.
        out = domains.get(domain, str("mb_prefix")) + get_user_name(account);
    } else if (is(key, "domain")) {
        out = get_domain_name(domain);
    } else if (is(key, "id")) {
        out = decimal(account);
    } else if (is(key, "webhash")) {
        // The hash covers "user:password" with the web password, so a change of either changes it.
        out = hex_encode(md5(get_user_name(account) + str(":") + get_extension_setting(account, str("web_pass"))), false);
    } else if (is(key, "password") || is(key, "sip-pass")) {
        out = get_extension_setting(account, str("password"));
    } else if (is(key, "web-pass")) {
        out = get_extension_setting(account, str("web_pass"));
    } else if (is(key, "pin")) {
        out = get_extension_setting(account, str("mb_pin"));
    } else if (is(key, "admin-user")) {
        out = domains.get(domain, str("prov_user"));
    } else if (is(key, "admin-pass")) {
        out = domains.get(domain, str("prov_pass"));
    } else if (is(key, "admin-pin")) {
        out = domains.get(domain, str("prov_pin"));
    } else if (is(key, "display-name")) {
        out = get_account_display_name(account);
    } else if (is(key, "outbound-proxy")) {
        out = outbound_proxy(c, domain, words);
    } else if (is(key, "parameter1") || is(key, "parameter2") || is(key, "parameter3")) {
        // Nine letters precede the digit, so "parameter2" reads the column param2.
        out = users.get(account, str::format("param%s", key.substr(9)));
    } else if (is(key, "lines")) {
        out = get_extension_setting(account, str("lines"));
    } else if (is(key, "dialplan")) {
        str dp = domains.get(domain, str("dp"));
        // Without a plan name or a domain the value stays empty, yet the key counts as handled.
        if (!dp.empty() && domain != 0) out = find_vendor_dial_plan(dp, word_at(words, 1));
    } else if (is(key, "buddy") || is(key, "presence")) {
        // The position counts from 1, so a missing number reads as 0 and gives empty text.
        out = nth_contact(get_extension_setting(account, is(key, "buddy") ? str("buddies") : str("presence")),
                          template_number(word_at(words, 1)), domain);
    } else if (key.left(10) == "multicast-") {
        escaped = false;
        // The kind numbers must match the switch in get_multicast_paging_value; -1 marks an
        // unknown multicast- key.
        int kind = is(key, "multicast-adr") ? 0 : is(key, "multicast-port") ? 1 : is(key, "multicast-adrport") ? 2
                 : is(key, "multicast-size") ? 3 : -1;
        if (kind < 0) return false;
        // Here the position counts from 0, unlike for buddy and presence, so a missing number
        // means the first group.
        out = get_multicast_paging_value(account, template_number(word_at(words, 1)), kind);
    } else if (is(key, "enum_button")) {
        // The result comes from the template's own words, so it goes out as the template has it.
        escaped = false;
        out = enum_button(account, words);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Finds the n-th multicast group of the account's domain, counted from 0, and returns one part of
// it. Groups in other modes are passed over without counting: with one such group followed by
// multicast groups A and B, n = 1 gives B. Too large a number gives empty text.
str get_multicast_paging_value(int account, int64_t n, int kind) {
    str domain = str::format("%d", get_user_domain(account));
    for (int32_t row : users.select2(str("domain"), domain, str("type"), str("hoots"), 0x7fffffff, 0, false)) {
        int group = users.get(row, str("id")).to_int();
        if (hoots.get(group, str("mode")) != "multicast") continue;
        if (n > 0) {
            n--;
            continue;
        }
        str members = hoots.get(group, str("ext"));
        // Membership is tested only after counting, so a number means the same group for every
        // account of a domain. A non-member gets empty text instead of the next group, and an
        // empty member list admits everyone.
        if (!members.empty() && !account_in_list(account, members, false)) return str();
        str ip = hoots.get(group, str("ip"));
        int colon = ip.find(":");
        switch (kind) {
        // The address may carry a port behind a colon. Without one, kind 0 gives the whole text
        // and kind 1 gives nothing.
        case 0: return colon < 0 ? ip : ip.left(colon);
        case 1: return colon < 0 ? str() : ip.substr(colon + 1);
        case 2: return ip;
        case 3: return get_setting(s_packet_size);
        default: return str();
        }
    }
    return str();
}

str get_account_button_type(int account, const str& number) {
    std::vector<int32_t> rows = account_button_rows(account, number);
    // When several rows fit, the last one decides. Empty text means that there is no such button
    // or that it has no type, and the template conditions treat both alike.
    return rows.empty() ? str() : buttons.get(rows.back(), str("type"));
}

// Decides what the logged copy masks. A new variable that carries a password, or something derived
// from one, must be added here or it appears in the log in full. Keys are expected in lower case,
// as the evaluator passes them.
bool is_secret_pnp_variable(const str& key) {
    return is(key, "password") || is(key, "sip-pass") || is(key, "web-pass") || is(key, "pin") || is(key, "admin-pass") ||
           is(key, "admin-pin") || is(key, "webhash");
}

// Returns false for a key nobody knows, or one that needs an account when there is none; out is
// then left untouched.
bool write_pnp_variable(const str& key, const std::vector<str>& words, const str& inside,
                        const pnp_variable_context& c, str& out) {
    str value;
    bool escaped = true;
    if (!phone_variable(key, words, inside, c, value, escaped)) {
        if (c.account == 0 || !account_variable(key, words, c, value, escaped)) return false;
    }
    // An empty secret stays empty, so the log still shows that it is not set. Masking changes only
    // the value, so both runs of a template take the same branches.
    if (c.mask_secrets && is_secret_pnp_variable(key) && !value.empty()) value = str("****");
    // Escaping comes last and once, on the finished value.
    out = escaped ? escape_for_encoding(value, *c.encoding) : value;
    return true;
}
