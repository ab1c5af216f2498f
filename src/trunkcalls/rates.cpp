#include "trunkcalls/rates.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "config/table.h"
#include "core/xml.h"

namespace {

const str col_trunk("trunk"), col_prefix("prefix");

// The lowest row id of the trunk with exactly this prefix (the prefix
// index holds the rows of all trunks with it, in the order they got it).
// Most prefix lengths of a number name no row at all: one index look-up.
int first_rate_with_prefix(const str& trunk, const str& prefix) {
    int row = rates.find2(col_prefix, prefix, col_trunk, trunk);
    if (!row) return 0;
    for (int next = rates.find_next_same(row, col_prefix); next; next = rates.find_next_same(next, col_prefix))
        if (next < row && rates.get(next, col_trunk) == trunk) row = next;
    return row;
}

// An integer as the rate tests take it: blanks, an optional "-", at least
// one digit, blanks.
bool is_plain_integer(const str& s) { return s.is_integer(); }

bool is_rate_prefix(const str& prefix) {
    if (prefix == "*") return true;
    if (prefix.at(0) == '+') return is_plain_integer(prefix.substr(1));
    return is_plain_integer(prefix);
}

bool is_rate_price(const str& price) {
    if (is_plain_integer(price)) return true;
    return is_plain_integer(price.word(0, '.')) && is_plain_integer(price.word(1, '.'));
}

bool is_line_end(unsigned c) { return c == '\r' || c == '\n'; }

// Skips one line end at p (CR LF, CR or LF).
int skip_line_end(const str& text, int p) {
    int n = text.length();
    if (p < n && text.at(p) == '\r') {
        p++;
        if (p < n && text.at(p) == '\n') p++;
    } else if (p < n && text.at(p) == '\n') {
        p++;
    }
    return p;
}

// Reads one CSV line from p: fields separated by ",", a field that begins
// with a double quote runs to the closing quote (separators and line ends
// inside it belong to it, "" is one quote; an unclosed quote runs to the
// end of the text). Fields after the first max_fields are read past but
// not kept. Returns the position after the line end.
int read_csv_line(const str& text, int p, std::vector<str>& fields, size_t max_fields) {
    int n = text.length();
    fields.clear();
    for (;;) {
        str field;
        if (p < n && text.at(p) == '"') {
            p++;
            int piece = p;
            for (;;) {
                while (p < n && text.at(p) != '"') p++;
                field += text.substr(piece, p - piece);
                if (p >= n) break;
                if (p + 1 < n && text.at(p + 1) == '"') {
                    field += str("\"");
                    p += 2;
                    piece = p;
                    continue;
                }
                p++;
                break;
            }
            // Text after the closing quote belongs to the field as well.
            int rest = p;
            while (p < n && text.at(p) != ',' && !is_line_end(text.at(p))) p++;
            field += text.substr(rest, p - rest);
        } else {
            int start = p;
            while (p < n && text.at(p) != ',' && !is_line_end(text.at(p))) p++;
            field = text.substr(start, p - start);
        }
        if (fields.size() < max_fields) fields.push_back(field);
        if (p < n && text.at(p) == ',') {
            p++;
            continue;
        }
        return skip_line_end(text, p);
    }
}

str field_of(const std::vector<str>& fields, size_t i) { return i < fields.size() ? fields[i] : str(); }

// A CSV field: wrapped in double quotes with inner quotes doubled when it
// holds a separator, a quote or a line end. A first field that begins with
// "#" is quoted too, or the import would take its line for a comment.
str csv_quote(const str& field, bool first) {
    bool quote = first && field.at(0) == '#';
    for (int i = 0; i < field.length() && !quote; i++) {
        unsigned c = field.at(i);
        quote = c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) return field;
    str out("\"");
    int piece = 0;
    for (int i = 0; i < field.length(); i++) {
        if (field.at(i) != '"') continue;
        out += field.substr(piece, i + 1 - piece);
        out += str("\"");
        piece = i + 1;
    }
    out += field.substr(piece);
    out += str("\"");
    return out;
}

const str comment_trim(" \t\r\n");

}  // namespace

bool trunk_has_rates(int trunk) { return rates.find(str("trunk"), decimal(trunk)) != 0; }

int find_rate(int trunk, const str& number) {
    str t = decimal(trunk);
    for (int length = number.length(); length >= 1; length--) {
        int row = first_rate_with_prefix(t, number.left(length));
        if (row) return row;
    }
    return first_rate_with_prefix(t, str("*"));
}

void delete_trunk_rates(int trunk) { rates.delete_rows(str("trunk"), decimal(trunk)); }

void import_rates(int trunk, const str& text) {
    str currency("USD");
    str t = decimal(trunk);
    int n = text.length();
    int p = 0;
    std::vector<str> fields;
    while (p < n) {
        if (text.at(p) == '#') {
            int end = p;
            while (end < n && !is_line_end(text.at(end))) end++;
            str comment = text.substr(p, end - p).trim_left('#');
            p = skip_line_end(text, end);
            if (comment.word(0, ':').trim(comment_trim).equals_nocase("currency"))
                currency = comment.word(1, ':').trim(comment_trim);
            continue;
        }
        p = read_csv_line(text, p, fields, 5);
        str prefix = field_of(fields, 1), price = field_of(fields, 2);
        if (!is_rate_prefix(prefix) || !is_rate_price(price)) continue;
        int row = rates.create_row(false);
        rates.set(row, str("trunk"), t, false, false);
        rates.set(row, str("name"), field_of(fields, 0), false, false);
        rates.set(row, str("prefix"), prefix, false, false);
        rates.set(row, str("price"), price, false, false);
        rates.set(row, str("period"), field_of(fields, 3), false, false);
        rates.set(row, str("upfront"), field_of(fields, 4), true, true);
    }
    trunks.set(trunk, str("cur"), currency, true, true);
}

str export_rates(int trunk) {
    str out;
    str currency = trunks.get(trunk, str("cur"));
    if (!currency.empty()) out += str::format("#Currency: %s\r\n", currency);
    std::vector<int32_t> ids = rates.select(str("trunk"), decimal(trunk), INT_MAX, 0, false);
    std::sort(ids.begin(), ids.end());
    for (int32_t row : ids) {
        out += str::format("%s,%s,%s", csv_quote(rates.get(row, str("name")), true),
                           csv_quote(rates.get(row, str("prefix")), false),
                           csv_quote(rates.get(row, str("price")), false));
        str period = rates.get(row, str("period")), upfront = rates.get(row, str("upfront"));
        if (!upfront.empty())
            out += str::format(",%s,%s", csv_quote(period, false), csv_quote(upfront, false));
        else if (!period.empty())
            out += str::format(",%s", csv_quote(period, false));
        out += str("\r\n");
    }
    return out;
}

str aoc_body(const str& amount, const str& currency) {
    return str::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
                       "<recorded-charges><recorded-currency-units><currency-id>%s</currency-id>"
                       "<currency-amount>%s</currency-amount></recorded-currency-units></recorded-charges>"
                       "<billing-id>normal-charging</billing-id></aoc-d></aoc>",
                       xml_escape(currency), xml_escape(amount));
}
