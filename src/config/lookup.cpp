/*
 * Resolves host names, user names and SIP addresses to domain and account ids, with 0 for "not
 * found". A host goes through domain_alias to a domain, a user name through user_alias to an alias
 * row, and that row to its account, where one shared step turns disabled accounts into 0. The
 * account type then tells which table users.id points into. The text functions at the end use the
 * same domain lookup to decide whether an address is local and leave the digits to the number
 * formatting functions.
 */
#include "config/lookup.h"

#include "config/domain_language.h"
#include "config/identity.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "sip/address.h"
#include "sip/uri.h"

namespace {

// Column names of the hot lookups, built once.
const str c_col_name("name");
const str c_col_domain("domain");
const str c_col_user("user");
const str c_col_disabled("disabled");
const str c_localhost("localhost");

// Lower case for A to Z only; nothing else is normalised.
str ascii_lower(const str& s) {
    // The scan returns a name without capitals as it is, so the conversion runs only when there is
    // something to convert.
    for (int i = 0; i < s.length(); i++) {
        unsigned c = s.at(i);
        if (c >= 'A' && c <= 'Z') return s.to_lower();
    }
    return s;
}

// Accepts alias 0, so the result of a table search can be passed in unchecked.
int enabled_account_of_alias(int alias) {
    if (!alias) return 0;
    int account = user_alias.get(alias, c_col_user).to_int();
    if (account <= 0) return 0;
    if (users.get(account, c_col_disabled) == "true") return 0;
    return account;
}

// Alias row of the name in the domain, 0 when none. A name is unique within
// its domain, so the answer is the same whichever column leads the search:
// the name when it has an index (one short list), else the domain (all the
// domain's names).
int alias_in_domain(int domain, const str& name) {
    if (user_alias.is_indexed(user_alias.column_index(c_col_name)))
        return user_alias.find2(c_col_name, name, c_col_domain, decimal(domain));
    return user_alias.find2(c_col_domain, decimal(domain), c_col_name, name);
}

bool is_phone_uri(const sip_uri& uri) { return uri.get_param(str("user")).equals_nocase("phone"); }

bool has_type(int account, const char* type) { return account != 0 && users.get(account, str("type")) == type; }

}  // namespace

int find_domain(const str& name) {
    if (name.empty()) return 0;
    int row = domain_alias.find(c_col_name, ascii_lower(name));
    // An unclaimed host ends up in the localhost domain, so a non-zero result does not prove that
    // the host itself is known. Callers that compare domains treat foreign hosts as local to that
    // domain.
    if (!row) row = domain_alias.find(c_col_name, c_localhost);
    return row ? domain_alias.get(row, c_col_domain).to_int() : 0;
}

int find_user(int domain, const str& name, bool search_all) {
    if (name.empty()) return 0;
    int alias = alias_in_domain(domain, name);
    if (alias) return enabled_account_of_alias(alias);
    if (!search_all) return 0;
    // Only the first alias row of that name is tried; if its account is disabled the result is 0,
    // unlike get_enabled_account_of_alias, which goes on to the next row.
    return enabled_account_of_alias(user_alias.find(c_col_name, name));
}

int get_enabled_account_of_alias(const str& name) {
    if (name.empty()) return 0;
    for (int alias : user_alias.select(c_col_name, name, 2147483647, 0, false)) {
        int account = enabled_account_of_alias(alias);
        if (account) return account;
    }
    return 0;
}

int find_user_at_domain(const str& text, bool search_all) {
    str user = text.word(0, '@');
    str host = text.word(1, '@');
    // Both parts are required; a plain user name gives 0 even with search_all.
    if (user.empty() || host.empty()) return 0;
    int domain = find_domain(host);
    if (domain) {
        int alias = alias_in_domain(domain, user);
        if (alias) return enabled_account_of_alias(alias);
    }
    if (!search_all) return 0;
    return enabled_account_of_alias(user_alias.find(c_col_name, user));
}

bool find_user_by_uri(const sip_uri& uri, int& account, int& domain) {
    str user = uri.get_user();
    domain = find_domain(uri.get_host());
    // Both outputs are set before the first return. On failure account is 0, while domain may
    // still hold the domain that was found.
    account = 0;
    if (!domain) return false;
    // With country code "1", the user "2125550100" is looked up as "+12125550100". Names and
    // numbers of up to five characters are looked up as they stand.
    account = find_user(domain, to_global_number(domain, user), false);
    return account != 0;
}

bool find_user_by_address(const str& address, int& account, int& domain) {
    sip_address a(address);
    return find_user_by_uri(a.uri(), account, domain);
}

str get_extension_setting(int account, const str& column) {
    if (account <= 0) return str();
    // users.id is the row in extensions. The account's type is not tested here.
    int id = users.get(account, str("id")).to_int();
    if (id <= 0) return str();
    return extensions.get(id, column);
}

bool is_extension(int account) { return has_type(account, "extensions"); }
bool is_acd(int account) { return has_type(account, "acds"); }
bool is_orbit(int account) { return has_type(account, "orbits"); }

namespace {

// Unlike has_type, a negative id is no account of any type here.
bool has_positive_type(int account, const char* type) {
    return account > 0 && users.get(account, str("type")) == type;
}

}  // namespace

bool is_ivrnode(int account) { return has_positive_type(account, "ivrnodes"); }
bool is_callingcard(int account) { return has_positive_type(account, "callingcards"); }
bool is_hoot(int account) { return has_positive_type(account, "hoots"); }
bool is_hunt(int account) { return has_positive_type(account, "hunts"); }
bool is_user_disabled(int account) { return account > 0 && users.get(account, str("disabled")) == "true"; }

int count_domain_registrations(int domain) {
    int total = 0;
    // Only extension accounts contribute, each with the number of its registrations; disabled ones
    // are counted too.
    for (int account : users.select(str("domain"), decimal(domain), 2147483647, 0, false))
        if (is_extension(account)) total += (int)get_user_registrations(account, str()).size();
    return total;
}

int count_extension_legs(int account) { return legs.count(str("ext"), decimal(account)); }

str get_user_audio_language(int account, int domain) {
    str lang = get_extension_setting(account, str("lang_audio"));
    // The fallback is the domain passed in, which need not be the account's own.
    return lang.empty() ? get_domain_audio_language(domain) : lang;
}

bool is_unknown_destination(const sip_address& address) {
    const sip_uri& uri = address.uri();
    str user = uri.get_user();
    int domain = find_domain(uri.get_host());
    // The user part is looked up as written, without conversion to global form. A disabled account
    // is not found and is then judged by its digits like any other text.
    if (domain && find_user(domain, user, false)) return false;
    int n = user.length();
    // The "+" counts towards the length: "+12" passes as a plausible number, "12" does not.
    if (n < 3) return true;
    for (int i = 0; i < n; i++) {
        unsigned c = user.at(i);
        if (c >= '0' && c <= '9') continue;
        if (c == '+' && i == 0) continue;
        return true;
    }
    return false;
}

str local_user_of_address(const str& text, int domain) {
    sip_address a(text);
    const sip_uri& uri = a.uri();
    // user=phone makes the address local whatever its host says.
    if (is_phone_uri(uri) || find_domain(uri.get_host()) == domain) return uri.get_user();
    return str();
}

str format_address_for_domain(const str& text, int domain) {
    sip_address a(text);
    const sip_uri& uri = a.uri();
    if (is_phone_uri(uri) || find_domain(uri.get_host()) == domain) return to_local_number(domain, uri.get_user());
    return str::format("%s@%s", uri.get_user(), get_domain_name(domain));
}

str format_address_display(const str& text, int domain, const str& extra) {
    sip_address a(text);
    const sip_uri& uri = a.uri();
    str host = uri.get_host();
    int d = find_domain(host);
    // The number is formatted by the rules of the domain it is shown in, even when the address
    // belongs to another one.
    str number = format_number_for_display(domain, uri.get_user());
    str name = a.display_name();
    if (name.empty()) {
        if (is_phone_uri(uri) || d == domain) {
            // extra appears only here, for a local address without a display name.
            if (extra.empty()) return number;
            return str::format("%s (%s)", number, extra);
        }
        return str::format("%s@%s", number, host);
    }
    // Two failed lookups would compare equal as 0 and 0; the second test keeps the host visible
    // then. A foreign "204" named "Ann" is shown as "Ann (204@host)".
    str shown = (d == domain && domain != 0) ? number : str::format("%s@%s", number, host);
    // Avoids repeating the number when the sender used it as its display name.
    if (name == shown) return name;
    return str::format("%s (%s)", name, shown);
}
