#include "trunkcalls/number_styles.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/ip.h"
#include "sip/address.h"
#include "sip/uri.h"
#include "config/phone_number.h"

namespace {

bool begins_with(const str& s, const str& prefix) {
    return s.length() >= prefix.length() && s.left(prefix.length()) == prefix;
}

// An area code is written with or without its trunk prefix ("030" or "30");
// a global number never carries that zero.
str without_leading_zero(const str& s) { return !s.empty() && s.at(0) == '0' ? s.substr(1) : s; }

str nanpa(const str& number, bool keep_one) {
    if (begins_with(number, str("+1"))) return keep_one ? number.substr(1) : number.substr(2);
    return str::format("011%s", number.substr(1));
}

// National numbers of the own country with a "0" in front, everything else
// with "00"; an empty country code makes every number international.
str national_or_international(const str& number, const str& country) {
    if (!country.empty() && begins_with(number, str("+") + country))
        return str::format("0%s", number.substr(1 + country.length()));
    return str::format("00%s", number.substr(1));
}

bool is_phone_address(const sip_address& a) { return a.uri().get_param(str("user")).equals_nocase("phone"); }

// A local number rewritten into the trunk's style, with user=phone.
str restyled(sip_address& a, int domain, int trunk, const str& number) {
    a.uri().set_user(trunk_format_number(trunk, normalize_phone_number(domain, number)));
    a.uri().set_param(str("user"), str("phone"));
    return a.print_name_addr();
}

// The host of an address text as a URI host: IPv6 literals in brackets.
str uri_host(const str& address) {
    str host = host_of_address(address);
    if (host.find(":") >= 0) return str("[") + host + str("]");
    return host;
}

}  // namespace

str trunk_format_number(int trunk, const str& number) {
    if (number.empty() || number.at(0) != '+') return number;
    int domain = trunks.get(trunk, str("domain")).to_int();
    str country = domains.get(domain, str("country_code"));
    str area = without_leading_zero(domains.get(domain, str("area_code")));
    str style = trunks.get(trunk, str("glob"));
    if (style == "nanpa") return nanpa(number, false);
    if (style == "nanpa2") return nanpa(number, true);
    if (style == "row") {
        if (!country.empty() && !area.empty() && begins_with(number, str("+") + country + area))
            return number.substr(1 + country.length() + area.length());
        return national_or_international(number, country);
    }
    if (style == "row2") return str::format("00%s", number.substr(1));
    if (style == "plus") return number;
    if (style == "noplus") return number.substr(1);
    if (country == "1") return nanpa(number, false);
    return national_or_international(number, country);
}

str trunk_format_address(int domain, int trunk, bool emergency, const str& address, bool to_address) {
    if (trunks.get(trunk, str("tel")) == "false") return address;
    sip_address a(address);
    str user = a.uri().get_user();
    if (is_phone_address(a)) {
        str styled = trunk_format_number(trunk, to_global_number(domain, user));
        if (styled == user) return address;
        a.uri().set_user(styled);
        return a.print_name_addr();
    }
    int account = find_user(domain, user, false);
    if (account == 0) return address;

    str registrar = trunks.get(trunk, str("reg_registrar"));
    if (!to_address) {
        str fallback;
        str words = trunks.get(trunk, str("remote_party"));
        const str blanks(" \t");
        for (int i = 0;; i++) {
            str word = words.word(i, blanks);
            if (word.empty()) break;
            int colon = word.find(":");
            if (colon < 0) {
                if (fallback.empty()) fallback = restyled(a, domain, trunk, word);
                continue;
            }
            str pattern = word.left(colon), number = word.substr(colon + 1);
            // "abc:" or ":" names no number to present: an empty user part
            // would go out as the caller's identity.
            if (pattern.empty() || number.empty()) continue;
            if (pattern == "*" || find_user(domain, pattern, false) == account)
                return restyled(a, domain, trunk, number);
        }
        str caller_id = get_trunk_caller_id(account, trunk, emergency, a.uri().get_user());
        if (!caller_id.empty()) return restyled(a, domain, trunk, caller_id);
        str prefix = trunks.get(trunk, str("prefix"));
        if (!prefix.empty()) return restyled(a, domain, trunk, prefix + user);
        if (!fallback.empty()) return fallback;
    }
    if (registrar.empty()) return address;
    if (to_address) {
        a.uri().set_host(uri_host(registrar));
        a.uri().set_port(port_of_address(registrar));
    }
    a.uri().set_param(str("user"), str("phone"));
    return a.print_name_addr();
}

trunk_call_address_set trunk_call_addresses(int trunk, int caller, const str& from, const str& to) {
    trunk_call_address_set out;
    sip_address to_address(to);
    out.from = sip_address(from).print_name_addr();
    out.to = to_address.print_name_addr();
    out.request_uri = to_address.uri().print();

    str account = trunks.get(trunk, str("reg_account"));
    str registrar = trunks.get(trunk, str("reg_registrar"));
    str display = trunks.get(trunk, str("reg_display"));
    if (!account.empty() && !registrar.empty()) {
        sip_uri uri;
        uri.set_scheme(str("sip"));
        uri.set_user(account);
        uri.set_host(uri_host(registrar));
        uri.set_port(port_of_address(registrar));
        sip_address identity(uri);
        identity.set_display_name(display);
        out.identity = identity.print_name_addr();
    } else if (!display.empty()) {
        sip_address identity(sip_uri(get_user_uri(caller, 0)));
        identity.set_display_name(display);
        out.identity = identity.print_name_addr();
    } else {
        out.identity = get_user_name_addr(caller, str());
    }

    str proxy = trunks.get(trunk, str("outbound_proxy"));
    if (!proxy.empty()) {
        sip_uri uri(proxy);
        if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
        out.outbound_proxy = uri.print();
    }
    return out;
}
