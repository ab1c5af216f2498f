// E-mail template lookup, expansion and title (see email_templates.h).
#include "messaging/email_templates.h"

#include <climits>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "frame/usage_stats.h"
#include "groups/click_to_dial.h"
#include "provisioning/http_client.h"
#include "web/form_decoding.h"
#include "web/web_pages.h"
#include "webpages/html_text.h"
#include "webpages/translation.h"

namespace {

typedef std::string_view text;

str to_str(text t) { return str(t.data(), (int)t.size()); }

void append(std::string& out, const str& s) {
    if (!s.empty()) out.append(s.data(), size_t(s.length()));
}

// Word n of a text split at single blanks (two blanks make an empty word);
// empty past the last word.
text word_at(text t, int n) {
    size_t pos = 0;
    for (int i = 0; i < n; i++) {
        size_t blank = t.find(' ', pos);
        if (blank == text::npos) return text();
        pos = blank + 1;
    }
    size_t blank = t.find(' ', pos);
    return t.substr(pos, blank == text::npos ? text::npos : blank - pos);
}

// Everything after word n's blank; empty when the text has no more words.
text rest_after_word(text t, int n) {
    size_t pos = 0;
    for (int i = 0; i <= n; i++) {
        size_t blank = t.find(' ', pos);
        if (blank == text::npos) return text();
        pos = blank + 1;
    }
    return t.substr(pos);
}

bool equals_nocase(text a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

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
    str url = click_to_dial_url(account, number, false);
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
void run_command(std::string& out, text command, email_variables& variables, const str& page,
                 const str& language, int& skip_depth) {
    text name = word_at(command, 0);
    if (name == "start" || name == "stop") {
        auto it = variables.find(word_at(command, 1));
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
        auto it = variables.find(word_at(command, 1));
        if (it == variables.end()) return;
        append(out, name == "variable" ? it->second : html_escape(it->second));
    } else if (name == "enum") {
        auto it = variables.find(word_at(command, 1));
        if (it == variables.end()) return;
        text value = it->second.view();
        for (int i = 2;; i++) {
            text choice = word_at(command, i);
            if (choice.empty()) return;
            size_t equals = choice.find('=');
            text key = equals == text::npos ? choice : choice.substr(0, equals);
            text shown = equals == text::npos ? text() : choice.substr(equals + 1);
            if (key.size() == value.size() && str::from(key).equals_nocase(str::from(value))) {
                append(out, url_decode_to_lines(to_str(shown)));
                return;
            }
        }
    } else if (name == "c2d" || name == "c2dcode") {
        auto number = variables.find(word_at(command, 1));
        auto user = variables.find(text("user"));
        if (number == variables.end() || user == variables.end()) return;
        int account = user->second.to_int();
        if (name == "c2d" && account != 0)
            click_to_dial_link(out, variables, account, number->second, word_at(command, 2), word_at(command, 3));
        else
            append(out, html_escape(number->second));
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
    run_command(out, command.view(), variables, page, language, skip_depth);
    return str::from(out);
}

str expand_email_template(const str& template_text, email_variables& variables, const str& page) {
    auto lang = variables.find(text("lang"));
    str language = lang != variables.end() ? lang->second : str("en");
    // Counted for this expansion alone: a template that leaves a block open
    // silences only its own rest.
    int skip_depth = 0;
    std::string out;
    text rest = template_text.view();
    out.reserve(rest.size());
    for (;;) {
        size_t open = rest.find('{');
        if (open == text::npos) break;
        size_t close = rest.find('}', open);
        if (close == text::npos) break;
        if (skip_depth == 0) out.append(rest.data(), open);
        text inner = rest.substr(open + 1, close - open - 1);
        text keyword = word_at(inner, 0);
        if (equals_nocase(keyword, "ssi")) {
            run_command(out, rest_after_word(inner, 0), variables, page, language, skip_depth);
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
