#include "core/rewrite.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

typedef std::string_view pattern_t;

const int unbounded = INT_MAX;
const int no_match = -1;
// Work limits: the engine never backtracks, but testing the rest of the
// pattern after every repetition is polynomial in the number of repeated
// atoms. Far beyond any real rule; a rule that needs more simply does not
// match, and nesting is bounded so the recursion cannot exhaust the stack.
const long max_steps = 2000000;
const int max_depth = 300;

// Rules and patterns are a few bytes long: a plain loop beats a library call.
inline size_t find_byte(std::string_view v, char c, size_t from = 0) {
    for (size_t i = from; i < v.size(); i++)
        if (v[i] == c) return i;
    return std::string_view::npos;
}

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

enum atom_kind { a_literal, a_any, a_begin, a_end, a_set, a_group };

struct atom {
    atom_kind kind = a_any;
    unsigned char ch = 0;    // a_literal
    pattern_t inner;         // a_set: the set text; a_group: the inner pattern
    int min = 1, max = 1;
    size_t next = 0;         // pattern offset after the atom and its quantifier
};

// The closing "]" of a set that starts at i: searched from the third byte of
// the atom on (the fourth when negated), so a "]" first in the set is a
// member. npos when unclosed.
size_t set_close(pattern_t p, size_t i) {
    size_t from = i + 2;
    if (i + 1 < p.size() && p[i + 1] == '^') from = i + 3;
    if (from > p.size()) return pattern_t::npos;
    return find_byte(p, ']', from);
}

// The ")" closing the group that starts at i; sets and escaped bytes inside
// are skipped whole, nested groups counted. npos when unclosed.
size_t group_close(pattern_t p, size_t i) {
    int depth = 0;
    size_t k = i;
    while (k < p.size()) {
        char c = p[k];
        if (c == '\\') {
            k += 2;
            continue;
        }
        if (c == '[') {
            size_t e = set_close(p, k);
            if (e == pattern_t::npos) return e;
            k = e + 1;
            continue;
        }
        if (c == '(') depth++;
        if (c == ')') {
            depth--;
            if (depth == 0) return k;
        }
        k++;
    }
    return pattern_t::npos;
}

// Reads the quantifier at j into a; returns the offset after it.
inline __attribute__((always_inline)) size_t parse_quantifier(pattern_t p, size_t j, atom& a) {
    a.min = 1;
    a.max = 1;
    if (j >= p.size()) return j;
    switch (p[j]) {
    case '?': a.min = 0; a.max = 1; return j + 1;
    case '*': a.min = 0; a.max = unbounded; return j + 1;
    case '+': a.min = 1; a.max = unbounded; return j + 1;
    case '{': break;
    default: return j;
    }
    size_t close = find_byte(p, '}', j + 1);
    if (close == pattern_t::npos) return j;   // not a quantifier: "{" is the next atom
    str inside = str::from(p.substr(j + 1, close - j - 1));
    if (!inside.contains(',')) {
        a.min = a.max = inside.word(0, ',').to_int();
    } else if (inside.at(inside.length() - 1) == ',') {
        a.min = inside.word(0, ',').to_int();
        a.max = unbounded;
    } else {
        // Leading commas are skipped by the word rule: "{,5}" is exactly 5.
        a.min = inside.word(0, ',').to_int();
        int n = inside.word(1, ',').to_int();
        a.max = n < 1 ? a.min : n;
    }
    return close + 1;
}

// The atom at i with its quantifier; false for an unclosed set or group or
// a backslash with nothing after it.
inline __attribute__((always_inline)) bool next_atom(pattern_t p, size_t i, atom& a) {
    char c = p[i];
    size_t j;
    switch (c) {
    case '[': {
        size_t e = set_close(p, i);
        if (e == pattern_t::npos) return false;
        a.kind = a_set;
        a.inner = p.substr(i + 1, e - i - 1);
        j = e + 1;
        break;
    }
    case '(': {
        size_t e = group_close(p, i);
        if (e == pattern_t::npos) return false;
        a.kind = a_group;
        a.inner = p.substr(i + 1, e - i - 1);
        j = e + 1;
        break;
    }
    case '\\':
        if (i + 1 >= p.size()) return false;
        a.kind = a_literal;
        a.ch = (unsigned char)p[i + 1];
        j = i + 2;
        break;
    case '.': a.kind = a_any; j = i + 1; break;
    case '^': a.kind = a_begin; j = i + 1; break;
    case '$': a.kind = a_end; j = i + 1; break;
    default:
        a.kind = a_literal;
        a.ch = (unsigned char)c;
        j = i + 1;
        break;
    }
    a.next = parse_quantifier(p, j, a);
    return true;
}

bool class_matches(pattern_t set, unsigned char c, bool icase) {
    size_t i = 0, n = set.size();
    bool negate = false;
    if (n > 0 && set[0] == '^') {
        negate = true;
        i = 1;
    }
    if (icase) c = fold(c);
    bool found = false;
    while (i < n && !found) {
        unsigned char lo = (unsigned char)set[i];
        if (lo == '\\' && i + 1 < n) {
            lo = (unsigned char)set[i + 1];
            i += 2;
        } else {
            i += 1;
        }
        unsigned char hi = lo;
        if (i + 1 < n && set[i] == '-') {
            hi = (unsigned char)set[i + 1];
            if (hi == '\\' && i + 2 < n) {
                hi = (unsigned char)set[i + 2];
                i += 3;
            } else {
                i += 2;
            }
        }
        if (icase) {
            lo = fold(lo);
            hi = fold(hi);
        }
        if (c >= lo && c <= hi) found = true;
    }
    return found != negate;
}

// Units: 0 is the begin marker, 1..n the subject's bytes, n+1 the end marker.
struct engine {
    const unsigned char* s;
    int n;
    int total;
    bool icase;
    int counter;
    int slot_from[10];
    int slot_to[10];
    bool slot_set[10];
    long steps;
    int depth;
    bool aborted;
    bool no_bars;   // the whole pattern has no "|", so no part of it has one

    engine(std::string_view subject, bool ignore_case)
        : s((const unsigned char*)subject.data()), n((int)subject.size()), total((int)subject.size() + 2),
          icase(ignore_case), counter(1), steps(0), depth(0), aborted(false), no_bars(false) {
        for (int k = 0; k < 10; k++) slot_set[k] = false;
    }

    bool is_char(int u) const { return u >= 1 && u <= n; }
    // The first character unit from u on holding c; total when none.
    int next_char_unit(int u, char c) const {
        for (int k = u - 1; k < n; k++)
            if (s[k] == (unsigned char)c) return k + 1;
        return total;
    }
    unsigned char char_at(int u) const { return s[u - 1]; }

    bool charge() {
        if (aborted) return false;
        if (++steps > max_steps) aborted = true;
        return !aborted;
    }

    bool same(unsigned char a, unsigned char b) const { return icase ? fold(a) == fold(b) : a == b; }

    // Whether a single-unit atom matches unit q (no side effects).
    bool unit_matches(const atom& a, int q) const {
        switch (a.kind) {
        case a_literal: return is_char(q) && same(char_at(q), a.ch);
        case a_any: return is_char(q);
        case a_begin: return q == 0 || (is_char(q) && char_at(q) == '^');
        case a_end: return q == n + 1 || (is_char(q) && char_at(q) == '$');
        case a_set: return is_char(q) && class_matches(a.inner, char_at(q), icase);
        case a_group: return true;
        }
        return false;
    }

    // One repetition of the atom at unit q: the unit after it, or no_match.
    int match_one(const atom& a, int q) {
        if (!charge()) return no_match;
        switch (a.kind) {
        case a_literal:
        case a_any:
        case a_begin:
        case a_end:
        case a_set: return unit_matches(a, q) ? q + 1 : no_match;
        case a_group: {
            int slot = counter++;
            int r = match(a.inner, q);
            if (r == no_match) {
                counter = slot;
                return no_match;
            }
            if (slot >= 0 && slot <= 9) {
                slot_from[slot] = q;
                slot_to[slot] = r;
                slot_set[slot] = true;
            }
            return r;
        }
        }
        return no_match;
    }

    // One alternative at unit p: the unit after the match, or no_match when
    // it fails or consumes nothing.
    int match_sequence(pattern_t p, int start) {
        int q = start;
        size_t i = 0;
        while (i < p.size()) {
            atom a;
            if (!next_atom(p, i, a)) return no_match;
            pattern_t rest = p.substr(a.next);
            int count = 0;
            if (rest.empty() && a.kind != a_group) {
                // The last atom of a sequence takes as many units as it can;
                // there is no rest to test.
                while (q < total && count < a.max && unit_matches(a, q)) {
                    q++;
                    count++;
                }
                steps += count + 1;
                if (steps > max_steps) aborted = true;
                if (aborted || count < a.min) return no_match;
                break;
            }
            for (;;) {
                if (q >= total || count >= a.max) break;
                if (count >= a.min && !rest.empty() && match(rest, q) != no_match) break;
                if (aborted) return no_match;
                int r = match_one(a, q);
                if (r == no_match) break;
                q = r;
                count++;
            }
            if (aborted || count < a.min) return no_match;
            i = a.next;
        }
        return q > start ? q : no_match;
    }

    // Alternatives: the first one that matches (non-empty) decides.
    int match(pattern_t p, int start) {
        if (aborted || depth >= max_depth) {
            aborted = true;
            return no_match;
        }
        depth++;
        int r = match_alternatives(p, start);
        depth--;
        return r;
    }

    int match_alternatives(pattern_t p, int start) {
        if (no_bars || find_byte(p, '|') == pattern_t::npos) return match_sequence(p, start);
        size_t i = 0;
        while (i < p.size()) {
            if (p[i] == '|') {
                int r = match_sequence(p.substr(0, i), start);
                if (r != no_match) return r;
                if (aborted) return no_match;
                return match(p.substr(i + 1), start);
            }
            atom a;
            if (!next_atom(p, i, a)) break;
            i = a.next;
        }
        return match_sequence(p, start);
    }

    // Decoded text of units [from, to): the subject bytes without markers.
    std::string_view decode(int from, int to) const {
        int a = from < 1 ? 1 : from;
        int b = to > n + 1 ? n + 1 : to;
        if (b <= a) return std::string_view();
        return std::string_view((const char*)s + (a - 1), (size_t)(b - a));
    }

    // Tries every start unit in order; the first non-empty decoded match
    // wins. Its units go to [from, to); false when there is none.
    bool search(pattern_t p, int& from, int& to) {
        // When the pattern is one sequence whose first atom is a single unit
        // that must occur at least once, a start unit where that atom does
        // not match fails at once and without side effects: skip it.
        no_bars = find_byte(p, '|') == pattern_t::npos;
        atom first;
        bool filter = !p.empty() && no_bars && next_atom(p, 0, first) && first.min >= 1 &&
                      first.max >= 1 && first.kind != a_group;
        for (int u = 0; u < total; u++) {
            if (filter) {
                // Jump straight to the next unit where the first atom can match.
                if (first.kind == a_begin && u > 0) u = next_char_unit(u, '^');
                else if (first.kind == a_literal && !icase && u > 0) u = next_char_unit(u, (char)first.ch);
                if (u >= total) break;
                if (!unit_matches(first, u)) continue;
            }
            counter = 1;
            int r = match(p, u);
            if (aborted) return false;
            if (r != no_match && !decode(u, r).empty()) {
                from = u;
                to = r;
                return true;
            }
        }
        return false;
    }
};

bool is_literal_run_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '/';
}

bool contains_text(std::string_view hay, std::string_view needle, bool icase) {
    if (!icase) return hay.find(needle) != std::string_view::npos;
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        size_t k = 0;
        while (k < needle.size() && fold((unsigned char)hay[i + k]) == fold((unsigned char)needle[k])) k++;
        if (k == needle.size()) return true;
    }
    return false;
}

// False when the pattern's fixed beginning cannot be found in the subject,
// so no match is possible. Only a run that every match must contain counts:
// a pattern with an alternative is never rejected, and a last character
// that a quantifier may leave out is not part of the run.
bool literal_precheck(pattern_t p, std::string_view subject, bool icase) {
    size_t run = 0;
    while (run < p.size() && is_literal_run_char(p[run])) run++;
    if (run == 0 || find_byte(p, '|') != pattern_t::npos) return true;
    if (run < p.size() && (p[run] == '?' || p[run] == '*' || p[run] == '{')) run--;
    if (run == 0) return true;
    return contains_text(subject, p.substr(0, run), icase);
}

}  // namespace

namespace {

void split_rule_view(std::string_view v, std::string_view fields[3]) {
    for (int f = 0; f < 3; f++) fields[f] = std::string_view();
    if (v.empty()) return;
    char d = v[0];
    size_t pos = 1;
    for (int f = 0; f < 3 && pos <= v.size(); f++) {
        size_t e = find_byte(v, d, pos);
        if (e == std::string_view::npos) e = v.size();
        fields[f] = v.substr(pos, e - pos);
        pos = e + 1;
    }
}

// Collects the result on the stack; long results move to the heap.
class result_buffer {
public:
    void add(const char* p, size_t n) {
        if (n == 0) return;   // an empty piece may come with no buffer at all
        if (!heap.empty() || used + n > sizeof local) {
            if (heap.empty()) heap.assign(local, used);
            heap.append(p, n);
            return;
        }
        memcpy(local + used, p, n);
        used += n;
    }
    void add(char c) { add(&c, 1); }
    str result() const { return heap.empty() ? str(local, (int)used) : str(heap.data(), (int)heap.size()); }

private:
    char local[256];
    size_t used = 0;
    std::string heap;
};

}  // namespace

void split_rewrite_rule(const str& rule, str& pattern, str& replacement, str& flags) {
    std::string_view fields[3];
    split_rule_view(rule.view(), fields);
    pattern = str::from(fields[0]);
    replacement = str::from(fields[1]);
    flags = str::from(fields[2]);
}

str regex_replace(const str& subject, const str& rule, const regex_replacement_table& table) {
    if (subject.empty() || rule.empty()) return str();
    std::string_view rule_text = rule.view();
    std::string_view fields[3];
    split_rule_view(rule_text, fields);
    std::string_view pv = fields[0], rv = fields[1];
    bool whole = rv.empty();
    if (whole) pv = rule_text;
    bool icase = find_byte(fields[2], 'i') != std::string_view::npos;
    std::string_view sv = subject.view();
    if (!literal_precheck(pv, sv, icase)) return str();

    engine e(sv, icase);
    int from, to;
    if (!e.search(pv, from, to)) return str();
    if (whole) {
        std::string_view m = e.decode(from, to);
        return subject.substr((int)(m.data() - sv.data()), (int)m.size());
    }
    result_buffer out;
    for (size_t i = 0; i < rv.size(); i++) {
        char c = rv[i];
        if (c != '\\') {
            out.add(c);
            continue;
        }
        // A backslash at the very end stands for nothing.
        if (i + 1 >= rv.size()) break;
        char k = rv[++i];
        if (k >= '1' && k <= '9') {
            int slot = k - '0';
            if (e.slot_set[slot]) {
                std::string_view t = e.decode(e.slot_from[slot], e.slot_to[slot]);
                out.add(t.data(), t.size());
            }
            continue;
        }
        auto it = table.find(k);
        if (it != table.end()) {
            std::string_view t = it->second.view();
            out.add(t.data(), t.size());
        } else {
            out.add(k);
        }
    }
    return out.result();
}

str regex_replace_simple(const str& subject, const str& rule) {
    static const regex_replacement_table empty_table;
    return regex_replace(subject, rule, empty_table);
}

str regex_match_list(const str& subject, const str& pattern, bool ignore_case) {
    if (pattern.empty()) return str();
    std::string_view sv = subject.view();
    engine e(sv, ignore_case);
    int from, to;
    if (!e.search(pattern.view(), from, to)) return str();
    return str::from(e.decode(from, to));
}

str e164_to_enum_domain(const str& number, const str& suffix) {
    std::string_view v = number.view();
    std::string digits;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return str();
        if (c >= '0' && c <= '9') digits += c;
    }
    str out;
    for (size_t i = digits.size(); i-- > 0;) {
        out += digits[i];
        out += '.';
    }
    out += suffix;
    return out;
}

bool is_sip_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`': case '\'': case '~':
        return true;
    default:
        return false;
    }
}
