// E-mail template lookup, expansion and title (see email_templates.h).
#include "messaging/email_templates.h"

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "config/table.h"
#include "config/translation.h"
#include "config/web_pages.h"
#include "core/log.h"
#include "core/text.h"
#include "sipserver/usage_stats.h"
#include "core/url_text.h"
#include "messaging/messaging_listeners.h"
#include "provisioning/http_client.h"
#include "core/html_text.h"

namespace {

typedef std::string_view text;

str to_str(text t) { return str(t.data(), (int)t.size()); }

void append(std::string& out, const str& s) {
    if (!s.empty()) out.append(s.data(), size_t(s.length()));
}

// Word n of a text split at single blanks (two blanks make an empty word);
// empty past the last word. Words are short: a plain loop beats a library
// search call per word.
text word_at(text t, int n) {
    const char* p = t.data();
    const char* end = p + t.size();
    for (int i = 0; i < n; i++) {
        while (p < end && *p != ' ') p++;
        if (p == end) return text();
        p++;
    }
    const char* start = p;
    while (p < end && *p != ' ') p++;
    return text(start, size_t(p - start));
}

// Everything after word n's blank; empty when the text has no more words.
text rest_after_word(text t, int n) {
    const char* p = t.data();
    const char* end = p + t.size();
    for (int i = 0; i <= n; i++) {
        while (p < end && *p != ' ') p++;
        if (p == end) return text();
        p++;
    }
    return text(p, size_t(end - p));
}

bool equals_nocase(text a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (y == 0) return false;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
    }
    return b[i] == 0;
}

bool equals_nocase(text a, text b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The names of one mail's values, looked up for every command of an
// expansion: their bytes are taken once, and the search compares them
// in place (the map's own search would fetch each name anew).
class variable_index {
public:
    explicit variable_index(email_variables& variables) : variables_(variables) { build(); }
    void build() {
        names_.clear();
        for (auto it = variables_.begin(); it != variables_.end(); ++it) names_.emplace_back(it->first.view(), it);
    }
    email_variables& variables() { return variables_; }
    email_variables::iterator end() { return variables_.end(); }
    email_variables::iterator find(text name) {
        size_t low = 0, high = names_.size();
        while (low < high) {
            size_t mid = (low + high) / 2;
            int c = compare(names_[mid].first, name);
            if (c == 0) return names_[mid].second;
            if (c < 0) low = mid + 1;
            else high = mid;
        }
        return variables_.end();
    }

private:
    // Byte order, as the map's: the shorter text first on a common prefix.
    static int compare(text a, text b) {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; i++)
            if (a[i] != b[i]) return (unsigned char)a[i] < (unsigned char)b[i] ? -1 : 1;
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    email_variables& variables_;
    std::vector<std::pair<text, email_variables::iterator>> names_;
};

email_variables::iterator find_variable(variable_index& index, text name) { return index.find(name); }

text trim_blanks(text t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    return t;
}

// Value of an HTML attribute written between double quotes: the
// characters that could end the attribute or start markup as references.
str attribute_escape(const str& value) {
    std::string out;
    text v = value.view();
    out.reserve(v.size());
    for (char c : v) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return str::from(out);
}

// What html_escape gives, written straight into the output: "<", ">" and
// "&" as numeric references, blanks at the start of a line as "&nbsp;",
// each line end (one CR or LF, with one more CR or LF after it taken
// along) as "<br>" and a line feed. Values are
// escaped for every mail, so this avoids a text of its own per value.
void append_html_escaped(std::string& out, text value) {
    bool line_start = true;
    const char* p = value.data();
    const char* end = p + value.size();
    while (p < end) {
        // A run of bytes that stay as they are goes in at once.
        const char* run = p;
        if (!line_start || *p != ' ') {
            while (p < end && *p != '<' && *p != '>' && *p != '&' && *p != '\r' && *p != '\n') p++;
        }
        if (p > run) {
            out.append(run, size_t(p - run));
            line_start = false;
            continue;
        }
        char c = *p++;
        switch (c) {
        case '\r':
        case '\n':
            // A pair of line-end bytes, in either order, is one line end.
            if (p < end && (*p == '\r' || *p == '\n')) p++;
            out += "<br>\n";
            line_start = true;
            break;
        case ' ': out += "&nbsp;"; break;   // only at the start of a line
        case '<': out += "&#60;"; line_start = false; break;
        case '>': out += "&#62;"; line_start = false; break;
        default: out += "&#38;"; line_start = false; break;
        }
    }
}

void add_image(email_variables& variables, text image) {
    str& images = variables[str("images")];
    if (!images.empty()) images += ' ';
    images += to_str(image);
}

// The click-to-dial link of a number, with the optional address-book link.
// Everything taken from accounts, numbers or the template goes into the
// link URL-encoded and into the attribute escaped.
void click_to_dial_link(std::string& out, email_variables& variables, int account, const str& number,
                        text image1, text image2) {
    str url = click_to_dial_link_source(account, number, false);
    if (image1.empty()) {
        append(out, str::format("<a href=\"%s\">%s</a>", attribute_escape(url), html_escape(number)));
    } else {
        add_image(variables, image1);
        append(out, str::format("<a href=\"%s\"><img src=\"cid:%s\"></a>", attribute_escape(url),
                                attribute_escape(url_encode(to_str(image1)))));
    }
    if (image2.empty()) return;
    add_image(variables, image2);
    int record = users.get(account, str("id")).to_int();
    str first = extensions.get(record, str("first_name"));
    str last = extensions.get(record, str("display_name"));
    str alias = user_alias.get(users.get(account, str("alias")).to_int(), str("name"));
    str link = str::format("%s/usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc=&addadrbook=Create",
                           url_base(url), url_encode(first), url_encode(last), url_encode(alias));
    append(out, str::format("<a href=\"%s\"><img src=\"cid:%s\"></a>", attribute_escape(link),
                            attribute_escape(url_encode(to_str(image2)))));
}

// Adds the text of one command to out (see email_template_command).
void run_command(std::string& out, text command, variable_index& index, const str& page,
                 const str& language, int& skip_depth) {
    email_variables& variables = index.variables();
    text name = word_at(command, 0);
    if (name == "start" || name == "stop") {
        auto it = find_variable(index, word_at(command, 1));
        bool holds = it != variables.end() && it->second.view() == word_at(command, 2);
        if (!holds) skip_depth += name == "start" ? 1 : -1;
        return;
    }
    if (skip_depth != 0) return;
    if (name == "li") {
        append(out, translate(page, to_str(word_at(command, 1)), language));
    } else if (name == "file") {
        append(out, web_pages::get_file_text(to_str(word_at(command, 1))));
    } else if (name == "variable" || name == "htmvar") {
        auto it = find_variable(index, word_at(command, 1));
        if (it == variables.end()) return;
        if (name == "variable") append(out, it->second);
        else append_html_escaped(out, it->second.view());
    } else if (name == "enum") {
        auto it = find_variable(index, word_at(command, 1));
        if (it == variables.end()) return;
        text value = it->second.view();
        for (int i = 2;; i++) {
            text choice = word_at(command, i);
            if (choice.empty()) return;
            size_t equals = choice.find('=');
            text key = equals == text::npos ? choice : choice.substr(0, equals);
            text shown = equals == text::npos ? text() : choice.substr(equals + 1);
            if (equals_nocase(key, value)) {
                append(out, url_decode_to_lines(to_str(shown)));
                return;
            }
        }
    } else if (name == "c2d" || name == "c2dcode") {
        auto number = find_variable(index, word_at(command, 1));
        auto user = find_variable(index, text("user"));
        if (number == variables.end() || user == variables.end()) return;
        int account = user->second.to_int();
        if (name == "c2d" && account != 0) {
            click_to_dial_link(out, variables, account, number->second, word_at(command, 2), word_at(command, 3));
            index.build();   // "images" may be new
        } else {
            append(out, html_escape(number->second));
        }
    } else if (name == "oem") {
        text what = word_at(command, 1);
        if (what == "copyright") append(out, get_setting(s_app_footer));
        else if (what == "login") append(out, get_setting(s_app_login_text));
        else if (what == "web") append(out, get_setting(s_app_link));
        else if (what == "help") append(out, get_setting(s_app_help));
    } else if (name == "max_calls") {
        append(out, str::format("%d", get_usage_max(to_str(word_at(command, 1)))));
    } else if (name == "max_registrations") {
        append(out, str::format("%d", get_registration_usage_max()));
    }
}

str without_byte_order_mark(const str& t) {
    if (t.length() >= 3 && t.at(0) == 0xEF && t.at(1) == 0xBB && t.at(2) == 0xBF) return t.substr(3);
    return t;
}

// The content of the webpages row of that name in the domain ("" for the
// system-wide copy) that belongs to no user; found is false without one.
str stored_template_row(const str& name, const str& domain, bool& found) {
    found = false;
    for (int32_t row : webpages.select2(str("name"), name, str("domain"), domain, INT_MAX, 0, false)) {
        str user = webpages.get(row, str("user"));
        if (!user.empty() && user != "0") continue;
        found = true;
        return webpages.get(row, str("content"));
    }
    return str();
}

}  // namespace

str get_email_template(const str& name, int domain) {
    bool found = false;
    str content;
    if (domain > 0) content = stored_template_row(name, str::format("%d", domain), found);
    if (!found || content.empty()) content = stored_template_row(name, str(), found);
    if (!found || content.empty()) content = web_pages::get_file_text(name);
    return without_byte_order_mark(content);
}

str email_template_command(const str& command, email_variables& variables, const str& page, const str& language,
                           int& skip_depth) {
    std::string out;
    variable_index index(variables);
    run_command(out, command.view(), index, page, language, skip_depth);
    return str::from(out);
}

str expand_email_template(const str& template_text, email_variables& variables, const str& page) {
    auto lang = variables.find(text("lang"));
    str language = lang != variables.end() ? lang->second : str("en");
    // Counted for this expansion alone: a template that leaves a block open
    // silences only its own rest.
    int skip_depth = 0;
    variable_index index(variables);
    // The output is built in a buffer this thread keeps, so a mail does not
    // pay for a fresh block of the template's size (and its page faults).
    thread_local std::string buffer;
    std::string& out = buffer;
    out.clear();
    text rest = template_text.view();
    out.reserve(rest.size() + rest.size() / 4);
    for (;;) {
        size_t open = rest.find('{');
        if (open == text::npos) break;
        size_t close = rest.find('}', open);
        if (close == text::npos) break;
        if (skip_depth == 0) out.append(rest.data(), open);
        text inner = rest.substr(open + 1, close - open - 1);
        text keyword = word_at(inner, 0);
        if (equals_nocase(keyword, "ssi")) {
            run_command(out, rest_after_word(inner, 0), index, page, language, skip_depth);
        } else if (equals_nocase(keyword, "lng")) {
            if (skip_depth == 0)
                append(out, translate(page, to_str(word_at(trim_blanks(rest_after_word(inner, 0)), 0)), language));
        } else if (skip_depth == 0) {
            out.append(rest.data() + open, close - open + 1);
        }
        rest.remove_prefix(close + 1);
    }
    if (skip_depth == 0) out.append(rest.data(), rest.size());
    else if (log_enabled(LOG_EMAIL, 5))
        write_log(LOG_EMAIL, 5, str::format("Email: template of page %s leaves %d conditional blocks open", page,
                                            skip_depth),
                  str::null);
    return str(out.data(), (int)out.size());
}

str get_html_title(const str& html) {
    text t = html.view();
    // Without a start tag the title is taken from byte 7, as if one began the text.
    size_t begin = 7, end = text::npos;
    for (size_t p = t.find('<'); p != text::npos; p = t.find('<', p + 1)) {
        if (equals_nocase(t.substr(p, 7), "<title>")) {
            begin = p + 7;
        } else if (equals_nocase(t.substr(p, 8), "</title>")) {
            end = p;
            break;
        }
    }
    if (end == text::npos || end < begin + 1) {
        if (log_enabled(LOG_EMAIL, 5))
            write_log(LOG_EMAIL, 5, str("Could not find title tag in html document"), str::null);
        return str();
    }
    return html.substr(int(begin), int(end - begin));
}

str url_base(const str& url) {
    str scheme, address, path;
    parse_http_url(url, scheme, address, path);
    if (scheme.empty() || address.empty()) return str();
    return str::format("%s://%s", scheme, address);
}

void compose_template_email(const str& name, int domain, email_variables& variables, str& subject, str& body) {
    str page = expand_email_template(get_email_template(name, domain), variables, name);
    subject = get_html_title(page);
    body = base64_encode(utf8_to_char_refs(page), 18);
}
