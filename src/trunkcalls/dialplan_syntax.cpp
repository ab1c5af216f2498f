#include "trunkcalls/dialplan_syntax.h"

#include <string>
#include <string_view>

namespace {

// The empty text counts as digits: "+" alone and "*" after nothing are
// short forms too.
bool all_digits(std::string_view v) {
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_x(char c) { return c == 'x' || c == 'X'; }

// One alternative of the general form appended to out; false when the
// alternative holds a character outside the short syntax, which makes the
// whole pattern a regular expression as written.
bool translate_alternative(std::string_view alt, std::string& out) {
    size_t i = 0;
    while (i < alt.size()) {
        char c = alt[i];
        if (c >= '0' && c <= '9') {
            out += c;
            i++;
        } else if (is_x(c)) {
            size_t n = 0;
            while (i < alt.size() && is_x(alt[i])) {
                n++;
                i++;
            }
            out += "[0-9]";
            if (n >= 2) out += "{" + std::to_string(n) + "}";
        } else if (c == '[') {
            size_t close = alt.find(']', i + 1);
            // An unclosed class ends the alternative: it and the rest go.
            if (close == std::string_view::npos) return true;
            out.append(alt.substr(i, close - i + 1));
            i = close + 1;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

str dialplan_pattern_to_regex(const str& pattern) {
    std::string_view p = pattern.view();
    if (p == "*") return str("^(\\+?[0-9]*)@.*");
    bool plus = !p.empty() && p[0] == '+';
    bool star = !p.empty() && p.back() == '*';
    if (plus && star && p.size() >= 2 && all_digits(p.substr(1, p.size() - 2)))
        return str::from("^\\" + std::string(p.substr(0, p.size() - 1)) + "([0-9]*)@.*");
    if (plus && all_digits(p.substr(1))) return str::from("^(\\" + std::string(p) + ")@.*");
    if (!plus && star && all_digits(p.substr(0, p.size() - 1)))
        return str::from("^" + std::string(p.substr(0, p.size() - 1)) + "([0-9]*)@.*");
    if (!plus && all_digits(p)) return str::from("^(" + std::string(p) + ")@.*");

    // General form: alternatives at "|", a run of "|" one separator, "|" at
    // either end ignored.
    std::string joined;
    size_t i = 0;
    while (i < p.size()) {
        if (p[i] == '|') {
            i++;
            continue;
        }
        size_t end = p.find('|', i);
        if (end == std::string_view::npos) end = p.size();
        std::string one;
        if (!translate_alternative(p.substr(i, end - i), one)) return pattern;
        // An alternative that translated to nothing adds only its "|".
        if (!joined.empty()) joined += '|';
        joined += one;
        i = end;
    }
    if (joined.empty()) return pattern;
    return str::from("^(" + joined + ")@.*");
}

str dialplan_replacement_to_uri(const str& replacement) {
    std::string_view r = replacement.view();
    if (r.empty()) return str("sip:\\1@\\r;user=phone");
    bool plus = r[0] == '+';
    bool star = r.back() == '*';
    if (!plus && star && all_digits(r.substr(0, r.size() - 1)))
        return str::from("sip:" + std::string(r.substr(0, r.size() - 1)) + "\\1@\\r;user=phone");
    if (!plus && all_digits(r)) return str::from("sip:" + std::string(r) + "@\\r;user=phone");
    if (plus && star && r.size() >= 2 && all_digits(r.substr(1, r.size() - 2)))
        return str::from("sip:\\" + std::string(r.substr(0, r.size() - 1)) + "\\1@\\r;user=phone");
    if (plus && all_digits(r.substr(1))) return str::from("sip:\\" + std::string(r) + "@\\r;user=phone");
    return replacement;
}

str dialplan_rule(const str& regex, const str& templ) {
    // "!%s!%s!i", built without the formatter: it runs for every entry of
    // every evaluation.
    std::string rule;
    rule.reserve(regex.length() + templ.length() + 4);
    rule += '!';
    rule += regex.view();
    rule += '!';
    rule += templ.view();
    rule += "!i";
    return str::from(rule);
}
