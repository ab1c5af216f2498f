/*
 * Expands provisioning templates by copying plain text and acting on each {placeholder} in
 * between. evaluate handles one level of text and hands every placeholder to act, which switches
 * output on or off, writes a value, or calls evaluate again for loop bodies and parameter values.
 * Each level has its own on flag and index, while the output string and the pnp_run with its byte
 * and depth counts are shared. Once the byte budget is exceeded the levels stop and the whole
 * result is dropped.
 */
#include "provisioning/pnp_template.h"

#include <string>

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_template_internal.h"
#include "provisioning/pnp_variables.h"

namespace {

// A vocabulary name: the length first, so most names are ruled out without
// reading their bytes.
template <size_t N>
bool is(const str& key, const char (&name)[N]) {
    // N counts the literal's closing zero byte, so "lc" has N = 3 and needs a key of length 2.
    return key.length() == int(N - 1) && key == name;
}

bool is_lws(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Words of a placeholder's inside: runs of blanks separate them, and CR or
// LF ends a word as well.
std::vector<str> split_words(const str& inside) {
    std::vector<str> words;
    int n = inside.length();
    int i = 0;
    while (i < n) {
        while (i < n && is_lws(inside.at(i))) i++;
        int start = i;
        while (i < n && !is_lws(inside.at(i))) i++;
        if (i > start) words.push_back(inside.substr(start, i - start));
    }
    return words;
}

// Reading past the last word gives empty text, so keywords can treat a missing argument as an
// empty one.
str word_at(const std::vector<str>& words, size_t i) { return i < words.size() ? words[i] : str(); }

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells the
    // direction.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// State of one evaluate call. The references point at the caller's objects, so it must not outlive
// that call.
struct level_state {
    pnp_run& run;
    const str& name;
    const str& encoding;
    const std::map<str, str>& attributes;
    int account;
    // Loop number of this level as passed in; run_loop reuses it as a counter from 0.
    int64_t index;
    bool on = true;
    str& out;  // shared by the nested levels: passes and parameters write straight into it
    const std::vector<int>& accounts;
};

void log_missing_parameter(const str& name) {
    if (log_enabled(LOG_TFTP, 7)) write_log(LOG_TFTP, 7, str::format("PnP parameter %s not found", name), str::null);
}

// Appends to the output unless the run has gone past its budget.
void emit_bytes(level_state& s, const char* p, int n) {
    if (s.run.too_big || n <= 0) return;
    // Checked before appending: a piece that would cross the limit is dropped whole, and the flag
    // blocks later pieces. Exactly pnp_max_output bytes still fit.
    if (s.run.written + n > pnp_max_output) {
        s.run.too_big = true;
        return;
    }
    s.run.written += n;
    s.out.append(p, n);
}

void emit(level_state& s, const str& text) {
    if (!text.empty()) emit_bytes(s, text.data(), text.length());
}

// The body of a loop up to its closing placeholder (exactly `closing`, case
// counts); rest is the text behind that placeholder, or the text after the
// last placeholder when the loop never closes.
// The next placeholder at or after pos: the offsets of its "{" and "}".
bool find_token(const char* p, int n, int pos, int& open, int& close) {
    open = -1;
    for (int i = pos; i < n; i++) {
        if (p[i] == '{') {
            // A later "{" replaces an earlier one, so "{a {b}" yields the placeholder "b" and
            // leaves "{a " as plain text.
            open = i;
        } else if (p[i] == '}' && open >= 0) {
            close = i;
            return true;
        }
    }
    return false;
}

// Moves the caller's pos behind the closing placeholder. The first match closes the loop, so loops
// of the same kind do not nest, while an adrbook loop may stand inside an account loop.
str collect_body(const str& text, int& pos, const char* closing) {
    str body;
    const char* p = text.data();
    int n = text.length();
    int open, close;
    while (find_token(p, n, pos, open, close)) {
        body.append(p + pos, open - pos);
        str inside = text.substr(open + 1, close - open - 1).trim(str::lws);
        pos = close + 1;
        if (inside == closing) return body;
        // Other placeholders go back into the body trimmed, "{ mac }" as "{mac}", for evaluate to
        // expand on each pass.
        body += "{";
        body += inside;
        body += "}";
    }
    return body;
}

// Row numbers of the address book: for each account first its own entries, then those of its
// domain without a user. Two accounts of one domain bring the shared rows twice.
std::vector<int> adrbook_elements(const std::vector<int>& accounts) {
    std::vector<int> rows;
    for (int account : accounts) {
        str domain = str::format("%d", get_user_domain(account));
        for (int32_t r : adrbook.select2(str("domain"), domain, str("user"), str::format("%d", account), 0x7fffffff,
                                         0, false))
            rows.push_back(r);
        for (int32_t r : adrbook.select2(str("domain"), domain, str("user"), str(), 0x7fffffff, 0, false))
            rows.push_back(r);
    }
    return rows;
}

void evaluate(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
              const std::map<str, str>& attributes, int64_t index, pnp_run& run, str& out);

void run_loop(level_state& s, const std::vector<str>& words, const std::vector<int>& elements, const str& body) {
    // The loop number of a pass is first plus the count of elements before it, and end is
    // exclusive: words 1 and 3 over three accounts give passes 1 and 2.
    int64_t first = words.size() > 1 ? template_number(words[1]) : 1;
    int64_t end = words.size() > 2 ? template_number(words[2]) : 9999;
    s.index = 0;
    for (int element : elements) {
        if (s.run.too_big || saturating_add(s.index, first) >= end) break;
        if (s.on) {
            // Each pass sees a list with just its element, which becomes the account of the nested
            // level.
            std::vector<int> one{element};
            evaluate(body, s.name, s.encoding, one, s.attributes, saturating_add(s.index, first), s.run, s.out);
        }
        s.index++;
    }
}

// Carries out one placeholder. Only the loop keywords move pos, to skip the body they have
// consumed.
void act(level_state& s, const str& key, const std::vector<str>& words, const str& inside, const str& text,
         int& pos) {
    bool has_account = s.account != 0;
    if (is(key, "if_gt")) {
        int row = pnp_parms.find(str("name"), word_at(words, 1));
        if (row <= 0) {
            log_missing_parameter(word_at(words, 1));
            // A missing parameter fails the condition, as does a value equal to the limit.
            s.on = false;
        } else if (template_number(pnp_parms.get(row, str("value"))) <= template_number(word_at(words, 2))) {
            s.on = false;
        }
        return;
    }
    if (is(key, "fi_gt") || is(key, "fi_parm")) {
        // There is one flag and no stack of conditions, so a closing keyword turns output on
        // whichever condition turned it off.
        s.on = true;
        return;
    }
    if (is(key, "if_parm")) {
        auto it = s.attributes.find(word_at(words, 1));
        // A missing attribute compares as empty text.
        str value = it == s.attributes.end() ? str() : it->second;
        if (value != word_at(words, 2)) s.on = false;
        return;
    }
    if (has_account && (is(key, "if_button") || is(key, "ifn_button"))) {
        str type = get_account_button_type(s.account, word_at(words, 1));
        str want = word_at(words, 2);
        // if_button keeps output on when the button has a type other than the given one;
        // ifn_button keeps it on when the type is missing or equal. With type "speed" on button 3,
        // "if_button 3 speed" hides the text and "ifn_button 3 speed" shows it.
        if (is(key, "if_button") ? (type.empty() || type == want) : (!type.empty() && type != want)) s.on = false;
        return;
    }
    if (has_account && (is(key, "fi_button") || is(key, "fin_button"))) {
        s.on = true;
        return;
    }
    if (is(key, "loop-count") || is(key, "lc")) {
        // In pass 1 of a loop, "lc 10" writes 11.
        if (s.on) emit(s, str(std::to_string(saturating_add(template_number(word_at(words, 1)), s.index)).c_str()));
        return;
    }
    if (is(key, "parameter")) {
        if (!s.on) return;
        int row = pnp_parms.find(str("name"), word_at(words, 1));
        if (row <= 0) {
            log_missing_parameter(word_at(words, 1));
            return;
        }
        if (s.run.depth >= pnp_max_parameter_depth) return;
        s.run.depth++;
        // The value is itself a template for the same accounts, so it may name further parameters;
        // depth ends a value that names itself. Its index is 0, not the number of the surrounding
        // loop.
        evaluate(pnp_parms.get(row, str("value")), s.name, s.encoding, s.accounts, s.attributes, 0, s.run, s.out);
        s.run.depth--;
        return;
    }
    if (is(key, "password-start") || is(key, "password-end")) return;
    if (is(key, "loop-start")) {
        // The body is cut out even while output is off, so conditions inside it do not act on this
        // level.
        str body = collect_body(text, pos, "loop-end");
        run_loop(s, words, s.accounts, body);
        return;
    }
    if (is(key, "adrbook-start")) {
        str body = collect_body(text, pos, "adrbook-end");
        // The elements are address book rows, so inside the body the account is a row number,
        // which the adrbook- variables rely on.
        run_loop(s, words, adrbook_elements(s.accounts), body);
        return;
    }
    if (!s.on) return;
    pnp_variable_context c{&s.encoding, &s.accounts, &s.attributes, s.account, s.run.mask_secrets};
    str value;
    // A key that is not recognised writes nothing.
    if (write_pnp_variable(key, words, inside, c, value)) emit(s, value);
}

void evaluate(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
              const std::map<str, str>& attributes, int64_t index, pnp_run& run, str& out) {
    // The first account stands for the level; 0 means there is none.
    level_state s{run, name, encoding, attributes, accounts.empty() ? 0 : accounts[0], index, true, out, accounts};
    const char* p = text.data();
    int n = text.length();
    int pos = 0;
    int open, close;
    while (!run.too_big && find_token(p, n, pos, open, close)) {
        if (s.on) emit_bytes(s, p + pos, open - pos);
        str inside = text.substr(open + 1, close - open - 1).trim(str::lws);
        pos = close + 1;
        std::vector<str> words = split_words(inside);
        // Only the keyword is lower-cased; the arguments keep their case.
        str key = word_at(words, 0).to_lower();
        act(s, key, words, inside, text, pos);
    }
    if (s.on) emit_bytes(s, p + pos, n - pos);
}

}  // namespace

str escape_for_encoding(const str& value, const str& encoding) {
    return encoding == "xml" ? xml_escape(value) : value;
}

int64_t template_number(const str& text) {
    int n = text.length();
    int i = 0;
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t value = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        int d = text.at(i) - '0';
        // Tested before multiplying, because signed overflow is undefined in C++.
        if (value > (INT64_MAX - d) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

str expand_pnp_template_run(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
                            const std::map<str, str>& attributes, int64_t index, bool mask_secrets) {
    {
        auto entries = pnp_entries.get();
        if (entries->find(name) == entries->end()) return str();
    }
    pnp_run run;
    run.mask_secrets = mask_secrets;
    str out;
    evaluate(text, name, encoding, accounts, attributes, index, run, out);
    // Partial output is dropped, so the caller gets a complete file or none.
    if (run.too_big) {
        if (log_enabled(LOG_TFTP, 4))
            write_log(LOG_TFTP, 4, str::format("PnP template output of %s is too big", name), str::null);
        return str();
    }
    return out;
}

str expand_pnp_template(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
                        const std::map<str, str>& attributes, int64_t index) {
    return expand_pnp_template_run(text, name, encoding, accounts, attributes, index, false);
}
