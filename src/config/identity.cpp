/*
 * Turns account, domain and alias ids into the names, addresses and caller numbers shown or sent
 * for them. An account's users row names its primary alias, and that alias row supplies the user
 * name and domain of its address; the personal names of extensions come from the extensions record
 * instead. Caller numbers come from a blank-separated ANI list, walked entry by entry and
 * normalised for the account's domain. Missing cells flow through as empty text or 0, so the steps
 * can be chained. A missing domain cell or EPID is stored on the way, so these two getters can
 * change users.
 */
#include "config/identity.h"

#include <vector>

#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "sip/address.h"
#include "sip/uri.h"
#include "config/phone_number.h"

namespace {

int primary_alias(int account) { return account > 0 ? users.get(account, str("alias")).to_int() : 0; }

// "first last", either alone, or empty.
str join_names(const str& first, const str& last) {
    if (!first.empty() && !last.empty()) return first + str(" ") + last;
    return first.empty() ? last : first;
}

// The display_name cell takes the place of the last name: first_name "Ann" and display_name "Lee"
// give "Ann Lee".
str extension_display(int account) {
    return join_names(get_extension_setting(account, str("first_name")),
                      get_extension_setting(account, str("display_name")));
}

// The account's ANI list, or its domain's when the account has none.
str ani_list(int account, int domain) {
    // The domain's list replaces the account's only as a whole. An account list holding nothing
    // but trunk entries still hides the domain's plain numbers.
    str list = users.get(account, str("ani"));
    return list.empty() ? domains.get(domain, str("ani")) : list;
}

// Walks the blank-separated entries ("number" or "trunk:number").
template <typename F>
void for_each_ani(const str& list, F fn) {
    for (int i = 0;; i++) {
        str entry = list.word(i, ' ');
        if (entry.empty()) return;
        // Splits at the first colon: "gw1:5550100" calls fn with "gw1" and "5550100", while
        // "5550100" alone comes with an empty trunk name.
        int colon = -1;
        for (int k = 0; k < entry.length(); k++)
            if (entry.at(k) == ':') {
                colon = k;
                break;
            }
        // fn returns true to go on to the next entry and false to end the walk.
        bool more;
        if (colon < 0) more = fn(str(), entry);
        else more = fn(entry.left(colon), entry.substr(colon + 1));
        if (!more) return;
    }
}

}  // namespace

str get_domain_name(int domain) { return domains.get(domain, str("name")); }

str format_domain_sip_uri(int domain, const str& user) {
    return str::format("<sip:%s@%s>", user, get_domain_name(domain));
}

str get_user_name(int account) { return user_alias.get(primary_alias(account), str("name")); }

str get_user_alias_displays(int account) {
    if (account <= 0) return str();
    str name = get_user_name(account);
    std::vector<str> front, back;
    for (int row : user_alias.select(str("user"), decimal(account), 2147483647, 0, false)) {
        str display = user_alias.get(row, str("display"));
        // The primary alias is recognised by its name, not by its row, so an alias of the same
        // name in another domain also goes to the front.
        if (user_alias.get(row, str("name")) == name) front.push_back(display);
        else back.push_back(display);
    }
    front.insert(front.end(), back.begin(), back.end());
    return join_list(front);
}

int get_user_domain(int account) {
    if (account <= 0) return 0;
    int domain = users.get(account, str("domain")).to_int();
    // A non-zero cell wins without being compared with the alias's domain.
    if (domain != 0) return domain;
    domain = user_alias.get(primary_alias(account), str("domain")).to_int();
    // Repair the cell, but never create a users row for an unknown account.
    if (domain != 0 && users.has_row(account)) users.set(account, str("domain"), decimal(domain), true, true);
    return domain;
}

str get_user_address(int account) {
    int alias = primary_alias(account);
    return user_alias.get(alias, str("name")) + str("@") +
           get_domain_name(user_alias.get(alias, str("domain")).to_int());
}

str get_user_uri(int account, int alias) {
    // With an alias given, the account plays no part; nothing checks that the alias belongs to it.
    if (alias == 0) alias = primary_alias(account);
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(user_alias.get(alias, str("name")));
    uri.set_host(get_domain_name(user_alias.get(alias, str("domain")).to_int()));
    return uri.print();
}

str get_user_name_addr(int account, const str& address) {
    // Only the exact text "false" keeps the address. An empty address is replaced by the account's
    // own in either case.
    if (!address.empty() && domains.get(get_user_domain(account), str("canon")) == "false") return address;
    sip_address a;
    if (is_extension(account)) {
        str name = extension_display(account);
        if (!name.empty()) a.set_display_name(name);
    }
    a.set_uri(sip_uri(get_user_uri(account, 0)));
    return a.print();
}

str get_account_display_name(int account) {
    if (account <= 0) return str();
    str type = users.get(account, str("type"));
    int id = users.get(account, str("id")).to_int();
    if (type == "extensions") {
        str name = extension_display(account);
        return name.empty() ? get_user_name(account) : name;
    }
    // These types keep their label in the display column of their own table, at the row given by
    // users.id; conferences and orbits keep it in name.
    static const char* const by_display[] = {"srvflags", "hoots", "hunts", "ivrnodes", "attendants", "acds"};
    for (const char* t : by_display)
        if (type == t) return table_by_name(type).get(id, str("display"));
    if (type == "conferences" || type == "orbits") return table_by_name(type).get(id, str("name"));
    return str();
}

str get_user_ani(int account) {
    int domain = get_user_domain(account);
    str result;
    for_each_ani(ani_list(account, domain), [&](const str& trunk, const str& number) {
        // Trunk entries are passed over and the first plain one ends the walk: "gw1:5550100
        // 5550101" yields 5550101 in normalised form.
        if (!trunk.empty()) return true;
        result = normalize_phone_number(domain, number);
        return false;
    });
    return result;
}

// Choices in falling order: with identity set, the EPID if the trunk uses one, then the
// extension's eani; after that the ANI entry for this trunk, the plain entry equal to the proposed
// number, and the first plain entry. A proposed number that is not in the list is not presented.
str get_trunk_caller_id(int account, int trunk, bool identity, const str& proposed) {
    int domain = get_user_domain(account);
    if (identity) {
        if (trunk > 0 && trunks.get(trunk, str("use_epid")) == "true") {
            str epid = users.get(account, str("epid"));
            // The EPID is made on first use and stored, so later calls present the same one.
            // Without a users row nothing is generated, and the empty text is returned with no
            // fallback to the ANI list.
            if (epid.empty() && users.has_row(account)) {
                epid = generate_epid();
                users.set(account, str("epid"), epid, true, true);
                if (log_enabled(LOG_GENERAL, 5))
                    write_log(LOG_GENERAL, 5, str::format("Generated EPID %s for user %s", epid, get_user_name(account)),
                              str::null);
            }
            return epid;
        }
        if (is_extension(account)) {
            str eani = normalize_phone_number(domain, get_extension_setting(account, str("eani")));
            if (!eani.empty()) return eani;
        }
    }
    // The proposed number and the list entries are normalised by the same function, so different
    // spellings of one number can compare equal.
    str wanted = normalize_phone_number(domain, proposed);
    str trunk_name = trunk > 0 ? trunks.get(trunk, str("name")) : str();
    str first, equal, by_trunk;
    // Kept apart from by_trunk so that a matching entry wins even when its number normalises to
    // empty text.
    bool trunk_matched = false;
    for_each_ani(ani_list(account, domain), [&](const str& name, const str& number) {
        if (name.empty()) {
            str n = normalize_phone_number(domain, number);
            if (first.empty()) first = n;
            if (equal.empty() && n == wanted) equal = n;
            return true;
        }
        // A trunk match ends the walk at once, whereas plain entries are only remembered, because
        // a trunk entry may still follow them. In "5550100 5550101 gw1:5550102", trunk gw1 gets
        // the third number although two plain ones come first.
        if (trunk > 0 && name.equals_nocase(trunk_name)) {
            by_trunk = normalize_phone_number(domain, number);
            trunk_matched = true;
            return false;
        }
        return true;
    });
    if (trunk_matched) return by_trunk;
    if (!equal.empty()) return equal;
    return first;
}

str generate_epid() {
    // Draws again until no users row holds the value. It is not reserved here: the caller must
    // store it before giving up the lock, or a second call could return the same digits.
    for (;;) {
        char digits[10];
        for (char& d : digits) d = (char)('0' + random_number() % 10);
        str epid(digits, 10);
        if (!users.find(str("epid"), epid)) return epid;
    }
}

int get_hot_desk_user(int account) {
    if (!is_extension(account)) return account;
    str desk = get_extension_setting(account, str("cfr"));
    if (desk.empty()) return account;
    // The desk user is looked up in the extension's own domain only. An unknown or disabled user
    // gives 0, and the extension then stands for itself.
    int user = find_user(get_user_domain(account), desk, false);
    return user ? user : account;
}

int find_hot_desk_extension(int domain, const str& name) {
    if (name.empty()) return 0;
    for (int ext : extensions.select(str("cfr"), name, 2147483647, 0, false)) {
        // The same cfr name may occur in several domains, so rows are tried until one belongs to
        // an account of this domain. The type is part of the search because users.id is a row
        // number in the table that type names.
        int account = users.find3(str("id"), decimal(ext), str("type"), str("extensions"), str("domain"), decimal(domain));
        if (account) return account;
    }
    return 0;
}

str get_address_book_name(int row) {
    return join_names(adrbook.get(row, str("first")), adrbook.get(row, str("name")));
}

str lookup_address_book(const str& from, int domain, int called, str& cmc) {
    sip_address a(from);
    a.set_tag(str());
    sip_uri& uri = a.uri();
    // A user=phone address carries a number rather than a meaningful host, so it is read in the
    // domain passed in; otherwise the host decides.
    int d = uri.get_param(str("user")).equals_nocase("phone") ? domain : find_domain(uri.get_host());
    if (d) {
        uri.set_host(get_domain_name(d));
        if (domains.get(d, str("canon")) == "false") return a.print();
    }
    str number = to_global_number(d, uri.get_user());
    if (!number.empty()) {
        uri.set_user(number);
        bool personal = true;
        // The called user's own entry comes before the domain's. The domain search demands an
        // empty user cell, so a private entry of another user is not used.
        int row = adrbook.find2(str("number"), number, str("user"), decimal(called));
        if (!row) {
            personal = false;
            row = adrbook.find3(str("number"), number, str("domain"), decimal(d), str("user"), str());
        }
        if (row) {
            str name = get_address_book_name(row);
            // An entry without a name leaves the caller's own display name in place, but its cmc
            // is still handed over.
            if (!name.empty()) {
                a.set_display_name(name);
                if (log_enabled(LOG_APP, 8)) {
                    if (personal)
                        write_log(LOG_APP, 8,
                                  str::format("Found %s in address book of user %s", number, get_user_address(called)),
                                  str::null);
                    else
                        write_log(LOG_APP, 8,
                                  str::format("Found %s in address book of domain %s", number, get_domain_name(d)),
                                  str::null);
                }
            }
            // cmc is written only when a row was found; the caller must set it beforehand for the
            // other cases.
            cmc = adrbook.get(row, str("cmc"));
        }
    }
    return a.print();
}
