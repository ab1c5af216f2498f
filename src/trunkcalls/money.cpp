#include "trunkcalls/money.h"

#include <cstdint>
#include <cstring>

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"

namespace {

// Parts wider than this cannot be added without overflow in 64 bits.
constexpr int max_digits = 18;

// A money text cut into its two words, as str::word(n, '.') cuts them:
// leading "." skipped, runs of "." separate, a word also ends at CR or LF.
struct money_text {
    int64_t integer = 0;
    char fraction[max_digits];
    int fraction_length = 0;
};

void log_too_long(const str& text) {
    if (log_enabled(LOG_APP, 4))
        write_log(LOG_APP, 4, str::format("Money: a part of \"%s\" has more than 18 digits, read as 0", text.left(40)),
                  str::null);
}

bool is_word_end(unsigned c) { return c == '.' || c == '\r' || c == '\n'; }

// The integer of a word as str::to_int reads it (blanks, sign, digits up to
// the first other character); more than 18 digits read as 0.
int64_t read_integer(const str& x, int p, int e, bool& too_long) {
    while (p < e && (x.at(p) == ' ' || x.at(p) == '\t')) p++;
    if (p < e && x.at(p) == '+') p++;
    bool negative = false;
    if (p < e && x.at(p) == '-') {
        negative = true;
        p++;
    }
    while (p < e && x.at(p) == '0') p++;
    int64_t v = 0;
    int digits = 0;
    for (; p < e; p++) {
        unsigned c = x.at(p);
        if (c < '0' || c > '9') break;
        if (++digits > max_digits) {
            too_long = true;
            return 0;
        }
        v = v * 10 + int64_t(c - '0');
    }
    return negative ? -v : v;
}

money_text read_money(const str& x) {
    money_text m;
    int n = x.length();
    int p = 0;
    while (p < n && x.at(p) == '.') p++;
    int e = p;
    while (e < n && !is_word_end(x.at(e))) e++;
    bool too_long = false;
    m.integer = read_integer(x, p, e, too_long);
    // The second word starts after the next run of "." (a CR or LF ends the
    // first word but does not separate words).
    int q = e;
    while (q < n && x.at(q) != '.') q++;
    while (q < n && x.at(q) == '.') q++;
    int f = q;
    while (f < n && !is_word_end(x.at(f))) f++;
    if (f - q > max_digits) {
        too_long = true;
    } else {
        m.fraction_length = f - q;
        for (int i = 0; i < m.fraction_length; i++) m.fraction[i] = (char)x.at(q + i);
    }
    if (too_long) log_too_long(x);
    return m;
}

// The fraction padded on the right with "0" to n digits, read like
// str::to_int; a sign in a fraction is no number and reads as 0.
int64_t padded_fraction(const money_text& m, int n) {
    char digits[max_digits];
    std::memcpy(digits, m.fraction, size_t(m.fraction_length));
    for (int i = m.fraction_length; i < n; i++) digits[i] = '0';
    int p = 0;
    while (p < n && (digits[p] == ' ' || digits[p] == '\t')) p++;
    if (p < n && digits[p] == '+') p++;
    int64_t v = 0;
    for (; p < n && digits[p] >= '0' && digits[p] <= '9'; p++) v = v * 10 + (digits[p] - '0');
    return v;
}

int64_t power_of_ten(int n) {
    int64_t u = 1;
    while (n-- > 0) u *= 10;
    return u;
}

// "%d.%s": the integer part, and with n > 0 a point and the fraction
// zero-padded on the left to n digits.
str format_money(int64_t integer, int64_t fraction, int n) {
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    for (int i = 0; i < n; i++) {
        *--p = char('0' + fraction % 10);
        fraction /= 10;
    }
    if (n > 0) *--p = '.';
    uint64_t v = integer < 0 ? 0 - uint64_t(integer) : uint64_t(integer);
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (integer < 0) *--p = '-';
    return str(p, int(end - p));
}

}  // namespace

str decimal_add(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    money_text x = read_money(a), y = read_money(b);
    int n = x.fraction_length > y.fraction_length ? x.fraction_length : y.fraction_length;
    if (n == 0) return format_money(x.integer + y.integer, 0, 0);
    int64_t u = power_of_ten(n);
    int64_t s = padded_fraction(x, n) + padded_fraction(y, n);
    return format_money(x.integer + y.integer + s / u, s % u, n);
}

str decimal_sub(const str& a, const str& b) {
    if (b.empty()) return a;
    money_text x = read_money(a), y = read_money(b);
    int n = x.fraction_length > y.fraction_length ? x.fraction_length : y.fraction_length;
    if (n == 0) return format_money(x.integer - y.integer, 0, 0);
    int64_t va = padded_fraction(x, n), vb = padded_fraction(y, n);
    if (va < vb) return format_money(x.integer - y.integer - 1, va - vb + power_of_ten(n), n);
    return format_money(x.integer - y.integer, va - vb, n);
}

bool decimal_less(const str& a, const str& b) { return decimal_sub(a, b).at(0) == '-'; }

bool has_credit(int account, const str& amount) {
    str balance = users.get(account, str("credit"));
    if (balance.empty()) balance = domains.get(get_user_domain(account), str("credit"));
    return decimal_sub(balance, amount).at(0) != '-';
}

void charge_credit(int account, const str& amount) {
    str credit = users.get(account, str("credit"));
    if (!credit.empty()) {
        users.set(account, str("credit"), decimal_sub(credit, amount), true, true);
        return;
    }
    int domain = get_user_domain(account);
    if (domain == 0) return;
    domains.set(domain, str("credit"), decimal_sub(domains.get(domain, str("credit")), amount), true, true);
}
