// The page loops: "missed", "dialed" and "received" (the newest 25 call
// records of the viewed account) and "adrbook" (its phone book: domain and
// personal address books and the domain's extensions, filtered by key-pad
// digits). The variables a loop sets stay in the session.
#include "webpages/page_loops.h"

#include <climits>

#include "admin/address_book_lists.h"
#include "admin/durations.h"
#include "config/identity.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_template.h"

namespace {

// Key-pad digits of the bytes 64 to 127; every other byte is "0".
constexpr char keypad_table[] =
    "0"                           // '@'
    "22233344455566677778889999"  // 'A' .. 'Z'
    "000000"                      // '[' .. '`'
    "22233344455566677778889999"  // 'a' .. 'z'
    "00000";                      // '{' .. 127
// The 65 is 64 digits (1 + 26 + 6 + 26 + 5) plus the literal's closing zero byte.
static_assert(sizeof(keypad_table) == 65, "one digit for each byte from 64 to 127");

str variable(const http_session& s, const char* name) { return s.get_variable(str(name)); }

// Matches the typed digits against the start of either name; an empty match accepts everyone. The
// digits "564" accept "John", since J, o, h give 5, 6, 4. A name shorter than the match fails. The
// table holds no "1", so a match containing that digit finds nobody.
bool passes_match(const str& match, const str& first, const str& last) {
    if (match.empty()) return true;
    int n = match.length();
    return (first.length() >= n && keypad_digits(first.left(n)) == match) ||
           (last.length() >= n && keypad_digits(last.left(n)) == match);
}

str full_name(const str& first, const str& last) {
    if (!first.empty() && !last.empty()) return first + str(" ") + last;
    return first.empty() ? last : first;
}

// Entries with the same last name, first name and number share one key, so a later one replaces
// the earlier, display text included. A person found in two sources is thus listed once.
void store(phone_book& book, const phone_book_entry& e) {
    book[str::format("%s %s %s", e.last_name, e.first_name, e.number)] = e;
}

// Each row starts again from the unexpanded body. The caller sets the row's session variables
// first, because the var commands inside the body read them during this call.
void expand_row(http_request& request, const str& body, const str& page) {
    str copy = body;
    expand_page_template(request, copy, page);
}

// Lists the records whose "u" is the account and whose "ct" is the given type letter. An id that
// is not an integer still selects by its text, while time zone and language are then asked for
// account 0.
void call_list_loop(http_request& request, http_session& s, const str& type, const str& body, const str& page) {
    str id = variable(s, "id");
    int account = id.is_integer() ? id.to_int() : 0;
    str zone = get_user_time_zone(account);
    str language = get_user_web_language(account);
    for (int row : cdre.select2(str("u"), id, str("ct"), type, 25, 0, true)) {
        sip_address from(cdre.get(row, str("f")));
        str number = from.uri().get_user();
        str name = from.display_name();
        // A caller without a display name is shown by number, so the row's name is not left blank
        // when a number is known.
        if (name.empty()) name = number;
        s.set_variable(str("name"), name);
        s.set_variable(str("number"), number);
        s.set_variable(str("time"), format_date_time(cdre.get(row, str("s")), zone, language, false));
        expand_row(request, body, page);
    }
}

void phone_book_loop(http_request& request, http_session& s, const str& limit_word, const str& body,
                     const str& page) {
    // Looked up with find so that a missing filter is not created; it then reads as empty and
    // matches everyone.
    auto it = s.filters.find(str("match"));
    str match = it == s.filters.end() ? str() : it->second;
    // The limit applies to each address book on its own and again when rows are written. With 20
    // and both books, up to 40 book entries plus the matching extensions are gathered, and at most
    // 20 are written.
    int limit = list_cap_number(limit_word);
    if (limit == 0) limit = 20;
    str id = variable(s, "id");
    int account = id.is_integer() ? id.to_int() : 0;
    if (account <= 0 || !users.has_row(account)) return;
    int domain = get_user_domain(account);
    // Only extension accounts have a phone book here. The user row's "id" column gives the row in
    // extensions, where the names and preferences are kept.
    if (users.get(account, str("type")) != "extensions") return;
    str ext = users.get(account, str("id"));
    int record = ext.is_integer() ? ext.to_int() : 0;
    if (record == 0) return;
    str domain_text = str::format("%d", domain);
    phone_book book;
    // Any text other than "domain" or "personal", including an empty one, takes both books.
    str pref = extensions.get(record, str("adrbook_pref"));
    if (pref == "domain") {
        add_domain_book_entries(book, domain_text, match, limit);
    } else if (pref == "personal") {
        add_personal_book_entries(book, id, match, limit);
    } else {
        add_domain_book_entries(book, domain_text, match, limit);
        add_personal_book_entries(book, id, match, limit);
    }
    // Only an explicit "false" leaves out the domain's extensions; an empty preference includes
    // them.
    if (extensions.get(record, str("include_local")) != "false") {
        for (int user : users.select2(str("type"), str("extensions"), str("domain"), domain_text, INT_MAX, 0, false)) {
            str r = users.get(user, str("id"));
            int rec = r.is_integer() ? r.to_int() : 0;
            phone_book_entry e;
            e.first_name = extensions.get(rec, str("first_name"));
            e.last_name = extensions.get(rec, str("display_name"));
            // Entries are matched and listed by name, so an extension with neither name is left
            // out.
            if (e.first_name.empty() && e.last_name.empty()) continue;
            if (!passes_match(match, e.first_name, e.last_name)) continue;
            e.number = get_user_name(user);
            e.display = e.number;
            e.name = full_name(e.first_name, e.last_name);
            store(book, e);
        }
    }
    for (const auto& [key, e] : book) {
        if (limit <= 0) break;
        s.set_variable(str("first_name"), e.first_name);
        s.set_variable(str("last_name"), e.last_name);
        s.set_variable(str("name"), e.name);
        s.set_variable(str("number"), e.number);
        s.set_variable(str("display"), e.display);
        expand_row(request, body, page);
        limit--;
    }
}

}  // namespace

// Gives one digit per byte, so the result is as long as the text and prefixes can be compared by
// length. "Al-2" becomes "2500": bytes below 64, digits included, and those from 128 up turn into
// "0".
str keypad_digits(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        out += c >= 64 && c < 128 ? keypad_table[c - 64] : '0';
    }
    return out;
}

// The limit counts entries stored, not rows looked at: rows without a name, without a number or
// not matching use none of it. It is passed by value, so filling one book leaves the caller's
// limit whole for the next.
void add_address_book_entries(phone_book& book, const std::vector<int32_t>& rows, const str& match, int limit) {
    for (int row : rows) {
        if (limit <= 0) return;
        phone_book_entry e;
        e.first_name = adrbook.get(row, str("first"));
        e.last_name = adrbook.get(row, str("name"));
        if (e.first_name.empty() && e.last_name.empty()) continue;
        if (!passes_match(match, e.first_name, e.last_name)) continue;
        e.number = adrbook.get(row, str("number"));
        if (e.number.empty()) continue;
        e.display = adrbook.get(row, str("display_number"));
        e.name = full_name(e.first_name, e.last_name);
        store(book, e);
        limit--;
    }
}

void add_personal_book_entries(phone_book& book, const str& account, const str& match, int limit) {
    add_address_book_entries(book, adrbook.select(str("user"), account, INT_MAX, 0, false), match, limit);
}

// Requiring an empty user column keeps personal entries out of the shared domain book.
void add_domain_book_entries(phone_book& book, const str& domain, const str& match, int limit) {
    add_address_book_entries(book, adrbook.select2(str("domain"), domain, str("user"), str(), INT_MAX, 0, false),
                             match, limit);
}

// Must be kept in step by hand with the kinds compared in expand_page_loop.
std::vector<const char*> page_loop_names() { return {"missed", "dialed", "received", "adrbook"}; }

// The first word of the arguments picks the loop, and only adrbook reads a second one, its limit.
// Without a session nothing is written; an unknown kind leaves at most a log line.
void expand_page_loop(http_request& request, const str& arguments, const str& body, const str& page) {
    http_session* s = request.current_session();
    if (!s) return;
    str kind = arguments.word(0, ' ');
    if (kind == "missed")
        call_list_loop(request, *s, str("m"), body, page);
    else if (kind == "dialed")
        call_list_loop(request, *s, str("d"), body, page);
    else if (kind == "received")
        call_list_loop(request, *s, str("r"), body, page);
    else if (kind == "adrbook")
        phone_book_loop(request, *s, arguments.word(1, ' '), body, page);
    else if (log_enabled(LOG_WEB, 3))
        write_log(LOG_WEB, 3, str::format("Unknown loop type %s", kind), str::null);
}
