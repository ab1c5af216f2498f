// The suggestion lists of "search_suggest" (see suggestion_lists.h).
#include "admin/suggestion_lists.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "admin/xml_lookups.h"
#include "config/table.h"
#include "core/xml.h"

namespace {

const char prologue[] = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char epilogue[] = "</ResultSet>\r\n";

// The domain as the tables store it (an empty or odd text names no domain).
str domain_key(const str& domain) { return decimal(domain.to_int()); }

unsigned lower(unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether the value's first bytes are the typed text; a value shorter than
// the typed text never matches.
bool begins_with(const str& value, const str& typed) {
    int n = typed.length();
    if (value.length() < n) return false;
    for (int i = 0; i < n; i++)
        if (value.at(i) != typed.at(i)) return false;
    return true;
}

// The same with A-Z read as a-z on both sides; no lowered copies are made,
// as the account list runs it over every account of a domain.
bool begins_with_nocase(const str& value, const str& typed) {
    int n = typed.length();
    if (value.length() < n) return false;
    for (int i = 0; i < n; i++)
        if (lower(value.at(i)) != lower(typed.at(i))) return false;
    return true;
}

bool begins_with_nocase(const std::string& value, std::string_view typed) {
    if (value.size() < typed.size()) return false;
    for (size_t i = 0; i < typed.size(); i++)
        if (lower((unsigned char)value[i]) != lower((unsigned char)typed[i])) return false;
    return true;
}


// The kinds of the five account-type lists: which children an entry has.
enum class account_entry { name_only, extension, service_flag };

str account_type_list(const str& typed, const str& domain, const char* type, account_entry kind) {
    str out(prologue);
    const str alias_column("alias"), id_column("id"), name_column("name"), display_column("display");
    for (int account : users.select2(str("domain"), domain_key(domain), str("type"), str(type), all_rows, 0, false)) {
        int alias = users.get(account, alias_column).to_int();
        if (!begins_with(user_alias.get(alias, name_column), typed)) continue;
        out += "<L>";
        append_xml_element(out, "N", user_alias.get(alias, display_column));
        int record = users.get(account, id_column).to_int();
        if (kind == account_entry::extension) {
            append_xml_element(out, "F", extensions.get(record, str("first_name")));
            append_xml_element(out, "D", extensions.get(record, str("display_name")));
        } else if (kind == account_entry::service_flag) {
            append_xml_element(out, "D", srvflags.get(record, display_column));
        }
        out += "</L>";
    }
    out += epilogue;
    return out;
}

// The account list of a domain as "accounts" searches it: per account (in
// table order) the three texts it is found by and its entry, ready
// written. Typing asks for it at every keystroke, and reading 10 000
// accounts' rows each time costs far more than searching this copy, so the
// list is kept until one of the tables it was read from changes.
struct account_list {
    struct entry {
        std::string first, display, name, xml;
    };
    std::vector<entry> entries;
    std::vector<uint64_t> stamps;   // change counts of the tables read
    uint64_t last_use = 0;
};

// The lists of the domains searched last (main_mutex guards them); a few
// suffice, as typing goes on in one domain at a time.
std::map<int, account_list> account_lists;
uint64_t account_list_uses = 0;
constexpr size_t kept_account_lists = 8;

// Every table an entry is read from: the accounts, their names, the
// extensions and the tables of the destinations' display names.
const table* const account_list_tables[] = {&users,     &user_alias,  &extensions, &attendants,
                                            &acds,      &hunts,       &ivrnodes,   &srvflags,
                                            &hoots,     &conferences, &orbits};

std::vector<uint64_t> account_list_stamps() {
    std::vector<uint64_t> stamps;
    for (const table* t : account_list_tables) stamps.push_back(t->change_count());
    return stamps;
}

void read_account_list(account_list& list, int domain) {
    list.entries.clear();
    const int type_column = users.column_index(str("type")), id_column = users.column_index(str("id")),
              alias_column = users.column_index(str("alias")), name_column = user_alias.column_index(str("name")),
              first_column = extensions.column_index(str("first_name")),
              display_column = extensions.column_index(str("display_name"));
    for (int a : users.select(str("domain"), decimal(domain), all_rows, 0, false)) {
        str type = users.get_at(a, type_column);
        int record = users.get_at(a, id_column).to_int();
        str first, display;
        if (type == "extensions") {
            first = extensions.get_at(record, first_column);
            display = extensions.get_at(record, display_column);
        } else {
            display = destination_display_name(record, type);
        }
        str name = user_alias.get_at(users.get_at(a, alias_column).to_int(), name_column);
        str xml("<L>");
        append_xml_element(xml, "N", name);
        append_xml_element(xml, "F", first);
        append_xml_element(xml, "D", display);
        append_xml_element(xml, "T", type);
        xml += "</L>";
        list.entries.push_back({std::string(first.view()), std::string(display.view()), std::string(name.view()),
                                std::string(xml.view())});
    }
}

const account_list& domain_account_list(int domain) {
    std::vector<uint64_t> stamps = account_list_stamps();
    auto it = account_lists.find(domain);
    if (it == account_lists.end()) {
        if (account_lists.size() >= kept_account_lists) {
            auto oldest = account_lists.begin();
            for (auto i = account_lists.begin(); i != account_lists.end(); ++i)
                if (i->second.last_use < oldest->second.last_use) oldest = i;
            account_lists.erase(oldest);
        }
        it = account_lists.emplace(domain, account_list()).first;
    }
    account_list& list = it->second;
    if (list.stamps != stamps || list.last_use == 0) {
        read_account_list(list, domain);
        list.stamps = stamps;
    }
    list.last_use = ++account_list_uses;
    return list;
}

}  // namespace

str suggest_extensions(const str& typed, const str& domain) {
    return account_type_list(typed, domain, "extensions", account_entry::extension);
}

str suggest_attendants(const str& typed, const str& domain) {
    return account_type_list(typed, domain, "attendants", account_entry::name_only);
}

str suggest_conferences(const str& typed, const str& domain) {
    return account_type_list(typed, domain, "conferences", account_entry::name_only);
}

str suggest_service_flags(const str& typed, const str& domain) {
    return account_type_list(typed, domain, "srvflags", account_entry::service_flag);
}

str suggest_ivr_nodes(const str& typed, const str& domain) {
    return account_type_list(typed, domain, "ivrnodes", account_entry::name_only);
}

str suggest_speed_codes(const str& typed, const str& domain) {
    str out(prologue);
    out += "<L><code>Codes in Use</code></L>";
    // "8" is where the star codes begin on a phone's keypad: typing it asks
    // for the codes in use that start with "*".
    str prefix = typed == "8" ? str("*") : typed;
    const str speed("speed");
    for (int row : adrbook.select(str("domain"), domain_key(domain), all_rows, 0, false)) {
        str code = adrbook.get(row, speed);
        if (!begins_with(code, prefix)) continue;
        out += "<L>";
        append_xml_element(out, "code", code);
        out += "</L>";
    }
    out += epilogue;
    return out;
}

str suggest_address_book(const str& typed, const str& domain, const str& account) {
    str out(prologue);
    int alias = users.get(account.to_int(), str("alias")).to_int();
    str user = user_alias.get(alias, str("user"));
    // Without a user every domain-wide entry (empty `user`) would match.
    if (!user.empty()) {
        const str first("first"), name("name");
        for (int row : adrbook.select2(str("domain"), domain_key(domain), str("user"), user, all_rows, 0, false)) {
            str f = adrbook.get(row, first), n = adrbook.get(row, name);
            if (!begins_with_nocase(f, typed) && !begins_with_nocase(n, typed)) continue;
            out += "<L>";
            append_xml_element(out, "N", adrbook.get(row, str("number")));
            append_xml_element(out, "F", f);
            append_xml_element(out, "D", n);
            out += "</L>";
        }
    }
    out += epilogue;
    return out;
}

str suggest_accounts(const str& typed, const str& domain, const str& account) {
    (void)account;
    str out(prologue);
    if (typed.empty()) {
        out += epilogue;
        return out;
    }
    const account_list& list = domain_account_list(domain.to_int());
    std::string_view t = typed.view();
    for (const account_list::entry& e : list.entries) {
        if (!begins_with_nocase(e.first, t) && !begins_with_nocase(e.display, t) && !begins_with_nocase(e.name, t))
            continue;
        out.append(e.xml.data(), (int)e.xml.size());
    }
    out += epilogue;
    return out;
}
