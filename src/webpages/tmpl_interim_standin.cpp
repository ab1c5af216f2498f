// Interim stand-in for the dictionary, escaping and page-condition functions; replaced by their real files at merge.
#include "webpages/tmpl_interim_standin.h"

#include "config/table.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/translation.h"

#include <map>
#include <tuple>

namespace {
// Keyed by page, item and language. An entry here wins over translate, and setting the same key
// again replaces the text.
std::map<std::tuple<str, str, str>, str> texts;

// Empty means no session or no choice; both callers treat that as "en".
str session_language(http_request& request) {
    http_session* s = request.current_session();
    return s ? s->get_variable(str("langsel")) : str();
}
}  // namespace

void set_translation(const str& page, const str& item, const str& language, const str& text) {
    texts[std::make_tuple(page, item, language)] = text;
}

str translate_for_session(http_request& request, const str& page, const str& item) {
    str language = session_language(request);
    if (language.empty()) language = str("en");
    auto it = texts.find(std::make_tuple(page, item, language));
    return it != texts.end() ? it->second : translate(page, item, language);
}

bool is_session_language(http_request& request, const str& language) {
    str chosen = session_language(request);
    return chosen == language || (chosen.empty() && language == "en");
}

// Only "root" depends on the request: it needs a session with rights 0. The four names below hold
// for every request, and any other name is false.
bool is_page_condition_true(http_request& request, const str& name) {
    http_session* s = request.current_session();
    if (name == "root") return s && s->rights == 0;
    return name == "linux" || name == "accounts" || name == "trunks" || name == "dialplans";
}

str html_attribute_escape(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        // Writes the character's decimal code, so a double quote, code 34, becomes &#34; and a<b
        // becomes a&#60;b.
        if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') out += str::format("&#%d;", (int)c);
        else out += (char)c;
    }
    return out;
}

str escape_js_string(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        // The backslash is escaped as well as the quote, or one already in the text would join
        // with the character after it.
        if (c == '"' || c == '\\') out += '\\';
        out += (char)c;
    }
    return out;
}

str get_value_reference(http_session& session, const str& reference) {
    str rest = reference;
    while (!rest.empty() && rest.at(0) == ':') rest = rest.substr(1);
    str part0 = rest.word(0, ':'), part1 = rest.word(1, ':'), part2 = rest.word(2, ':');
    if (!part2.empty()) {
        // Three parts mean table, column and the variable holding the row id: with trunk set to 7,
        // "trunks:name:trunk" reads name from trunks row 7.
        int row = session.get_variable(part2).to_int();
        if (row > 0 && is_table_name(part0)) return table_by_name(part0).get(row, part1);
        return str();
    }
    int account = session.get_variable(str("id")).to_int();
    if (account == 0) return str();
    // With fewer parts the first is not used: the account's type names the table and its id column
    // the row.
    int record = users.get(account, str("id")).to_int();
    str type = users.get(account, str("type"));
    if (record > 0 && is_table_name(type)) return table_by_name(type).get(record, part1);
    return str();
}
