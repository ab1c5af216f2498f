/*
 * Builds address-book lists as HTML in one pass: fetch the row ids of a book, pick and render the
 * entries to show, then join them. The three page functions differ in the functions they hand to
 * select_entries for the sort key, the searched texts and the markup. The selection is a map from
 * key to finished HTML, so it is already in display order when join_html_rows or group_by_letter
 * reads it. Rows are read from the table throughout, so the caller's lock must cover the whole
 * call.
 */
#include "admin/address_book_lists.h"

#include <charconv>
#include <climits>
#include <functional>

#include "admin/html_rows.h"
#include "config/table.h"
#include "groups/click_to_dial.h"
#include "core/html_text.h"

namespace {

// The number an entry is shown with: display_number, else number.
str shown_number(int row) {
    str d = adrbook.get(row, str("display_number"));
    return d.empty() ? adrbook.get(row, str("number")) : d;
}

// The rows of one book in the order the table hands them out.
std::vector<int32_t> book_rows(int domain, int account, bool domain_book) {
    // Domain entries are those of the domain with an empty user. A personal book is found by the
    // account alone, so domain is not used for it.
    if (domain_book) return adrbook.select2(str("domain"), decimal(domain), str("user"), str(), INT_MAX, 0, false);
    return adrbook.select(str("user"), decimal(account), INT_MAX, 0, false);
}

// The common selection: key of a row, its filter texts and its rendering.
// Rows whose key cannot get into a full list are passed over before they
// are filtered or rendered, so a long book costs little per row.
std::map<str, str> select_entries(const std::vector<int32_t>& rows, const str& search, int maxlen,
                                  const std::function<str(int)>& key_of,
                                  const std::function<bool(int, const str&)>& matches,
                                  const std::function<str(int)>& render) {
    // maxlen is tested before the cast because a negative value would turn into a huge size_t. The
    // cap is therefore at least 1.
    size_t cap = maxlen < 1 ? 10 : (size_t)maxlen;
    // Lowered once here, as matches_filter lowers just the text it searches.
    str filter = search.to_lower();
    std::map<str, str> list;
    for (int row : rows) {
        str key = key_of(row);
        // With cap 2 and keys "10" and "20" held, "30" is passed over, while "15" goes in and
        // pushes out "20". The largest key held can only fall once the list is full, so a row
        // passed over could not have come back later.
        if (list.size() >= cap && list.rbegin()->first < key) continue;
        if (!filter.empty() && !matches(row, filter)) continue;
        // Keys are unique: a later matching row with the same key replaces the earlier entry, and
        // the list does not grow.
        list[key] = render(row);
        if (list.size() > cap) list.erase(std::prev(list.end()));
    }
    return list;
}

bool matches_any(const str& filter, std::initializer_list<str> texts) {
    for (const str& t : texts)
        if (matches_filter(filter, t)) return true;
    return false;
}

// The last name of a card: "Unknown" when empty, first byte upper-cased.
str card_name(int row) {
    str n = adrbook.get(row, str("name"));
    if (n.empty()) return str("Unknown");
    return n.left(1).to_upper() + n.substr(1);
}

}  // namespace

int list_cap_number(const str& text) {
    std::string_view v = text.view();
    long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Parsing must reach the end of the text, so "12a", " 12" and "+12" all give 0.
    if (v.empty() || end != v.data() + v.size()) return 0;
    // On overflow from_chars leaves n unchanged, so the sign is taken from the text. The empty
    // case has already returned, which makes v[0] valid.
    if (ec == std::errc::result_out_of_range) return v[0] == '-' ? INT_MIN : INT_MAX;
    // Catches values that fit long long but not int, such as 3000000000.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return (int)n;
}

// The filter must already be lower case: "AB" would not be found even in "AB", since the text is
// lowered to "ab".
bool matches_filter(const str& filter, const str& text) {
    if (filter.empty()) return true;
    return text.to_lower().find(filter) >= 0;
}

str html_adrbook_list(int domain, int account, const str& search, int maxlen, bool domain_book, const str& page,
                      const str& edit_page) {
    (void)page;
    auto rows = book_rows(domain, account, domain_book);
    auto list = select_entries(
        rows, search, maxlen, shown_number,
        [](int row, const str& f) {
            // A display number hides the stored one, so both are searched and an entry can still
            // be found by the number behind it.
            return matches_any(f, {shown_number(row), adrbook.get(row, str("number")), adrbook.get(row, str("first")),
                                   adrbook.get(row, str("name")), adrbook.get(row, str("cmc")),
                                   adrbook.get(row, str("speed"))});
        },
        [&](int row) {
            str out;
            // The whole cell is left out, not just the box, so such rows have one column fewer.
            // The row id in the field name tells the entries apart: row 7 gives address_7.
            if (!(domain_book && account != 0))
                out += str::format("<td><input type=\"checkbox\" name=address_%d id=%d/></td>", row, row);
            str number = html_escape(shown_number(row));
            out += "<td>";
            if (edit_page.empty())
                out += number;
            else
                out += str("<a href=\"") + html_attribute_escape(edit_page) + str::format("?adrbook=%d\">", row) +
                       number + str("</a>");
            out += "</td>";
            for (const char* column : {"first", "name", "cmc", "speed"})
                out += str("<td>") + html_escape(adrbook.get(row, str(column))) + str("</td>");
            if (account != 0)
                out += str("<td><a href=\"") +
                       html_attribute_escape(click_to_dial_url(account, adrbook.get(row, str("number")), false)) +
                       str("\"><img src=\"img/call.png\"></a></td>");
            return out;
        });
    return join_html_rows(list, true);
}

str html_personal_adrbook(int account, const str& search, int maxlen, const str& page, const str& edit_page) {
    // The 0 is a placeholder, as a personal book is selected without its domain.
    auto rows = book_rows(0, account, false);
    auto list = select_entries(
        rows, search, maxlen, shown_number,
        [](int row, const str& f) {
            return matches_any(f, {shown_number(row), adrbook.get(row, str("number")), adrbook.get(row, str("first")),
                                   adrbook.get(row, str("name"))});
        },
        [&](int row) {
            str number = html_escape(shown_number(row));
            str out("<td>");
            if (account == 0)
                out += number;
            else
                out += str("<a href=\"") +
                       html_attribute_escape(click_to_dial_url(account, adrbook.get(row, str("number")), true)) +
                       str("\">") + number + str("</a>");
            out += "</td>";
            out += str("<td>") + html_escape(adrbook.get(row, str("first"))) + str("</td>");
            out += str("<td>") + html_escape(adrbook.get(row, str("name"))) + str("</td>");
            // Editing goes to edit_page and deleting to page: row 12 gives "?adrbook=12" and
            // "?adrbookdel=12". Both names must come without a query of their own, because the "?"
            // is added here.
            if (!edit_page.empty() && !page.empty()) {
                out += "<td align=center><a href=\"";
                out += html_attribute_escape(edit_page) + str::format("?adrbook=%d", row);
                out += "\"><img src=\"img/pac_edit_adr.png\" alt=\"edit\" class=\"small\"></a></td><td align=center><a "
                       "href=\"";
                out += html_attribute_escape(page) + str::format("?adrbookdel=%d", row);
                out += "\" onclick=\"return confirm_delete();\"><img src=\"img/pac_del_adr.png\" alt=\"delete\" "
                       "class=\"small\"></a></td>";
            }
            return out;
        });
    return join_html_rows(list, true);
}

str html_adrbook_cards(int account, const str& search, int maxlen) {
    auto rows = book_rows(0, account, false);
    auto list = select_entries(
        rows, search, maxlen, card_name,
        [](int row, const str& f) {
            // The name is searched as the card shows it, so "unknown" finds the entries that have
            // no last name.
            return matches_any(f, {shown_number(row), adrbook.get(row, str("number")), adrbook.get(row, str("first")),
                                   card_name(row)});
        },
        [](int row) {
            return str::format("<div class=\"entry\" onClick=\"load_page(this, %d);\">", row) +
                   html_escape(adrbook.get(row, str("first"))) + str(" <b>") + html_escape(card_name(row)) +
                   str("</b></div>");
        });
    return group_by_letter(list);
}

str group_by_letter(const std::map<str, str>& cards) {
    str out, current("0");
    for (const auto& [key, card] : cards) {
        // Only neighbouring keys are compared, so grouping relies on the map's order: "Adams",
        // "Allen", "Baker" give heading A, two cards, heading B, one card. Keys should start with
        // a capital, as card_name makes them, or a letter could get two headings.
        str letter = key.left(1).to_upper();
        if (letter != current) {
            current = letter;
            // The first byte of a name can be a markup character such as "<", so the heading is
            // escaped too.
            out += str("<div class=\"letter_grouping\">") + html_escape(letter) + str("</div>");
        }
        out += card;
    }
    return out;
}
