// The evaluator's frame, the condition commands, the page-variable commands
// and the simple value commands.
#include "webpages/page_commands.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "config/export.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/web_pages.h"
#include "core/log.h"
#include "core/xml.h"
#include "sipserver/usage_stats.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "webpages/page_template.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"
#include "webpages/translation.h"

namespace {

const str& checked_word() {
    static const str w("checked");
    return w;
}
const str& selected_word() {
    static const str w("selected");
    return w;
}

// The request being expanded on this thread and its session.
thread_local http_request* scoped_request = nullptr;
thread_local http_session* scoped_session = nullptr;

// Nesting of "file" on this thread: one connection thread expands one page
// at a time, so the count belongs to that page.
thread_local int include_depth = 0;

// Word n of the command text: words are separated by runs of blanks, and a
// word also ends at CR or LF. A view into the command's bytes.
std::string_view word_view(std::string_view v, int n) {
    size_t p = 0, e = v.size();
    while (p < e && v[p] == ' ') p++;
    if (p >= e) return {};
    for (int i = 0; i < n; i++) {
        p++;
        while (p < e && v[p] != ' ') p++;
        while (p < e && v[p] == ' ') p++;
        if (p >= e) return {};
    }
    size_t q = p;
    while (q < e && v[q] != ' ' && v[q] != '\r' && v[q] != '\n') q++;
    return v.substr(p, q - p);
}

// The same word as a text of its own (a copy: cheaper than a shared view
// for the short words of a command).
str word(const str& command, int n) {
    std::string_view w = word_view(command.view(), n);
    return str(w.data(), (int)w.size());
}

// Whether the page variable exists and equals the value; nothing is created.
str copy_of(std::string_view v) { return str(v.data(), (int)v.size()); }

bool variable_equals(http_session& s, std::string_view command, int name_word, int value_word,
                     bool* exists = nullptr) {
    auto it = s.variables.find(word_view(command, name_word));
    if (exists) *exists = it != s.variables.end();
    if (it == s.variables.end()) return false;
    return it->second.view() == word_view(command, value_word);
}

// Whether an escaping leaves the text as it is: none of the bytes it
// replaces, and (for element text) no blank at the start of the text, which
// would become "&nbsp;". Most values are plain words; they skip the copy.
// The bytes an escaping replaces, as a table: one look per byte of the value.
struct byte_set {
    bool in[256] = {};
    constexpr explicit byte_set(std::string_view bytes) {
        for (char c : bytes) in[(unsigned char)c] = true;
    }
};
constexpr byte_set element_text_specials("<>&\r\n");
constexpr byte_set attribute_specials("<>&\"'");

bool escapes_unchanged(const str& text, const byte_set& special, bool leading_blank_counts) {
    std::string_view v = text.view();
    if (leading_blank_counts && !v.empty() && v.front() == ' ') return false;
    for (char c : v)
        if (special.in[(unsigned char)c]) return false;
    return true;
}

// A page variable read the way var and its kin read it: created empty when missing.
str& variable(http_session& s, const str& name) { return s.variables[name]; }

// The same by the name's bytes in the command: a name only becomes a text
// of its own when the variable has to be made.
str& variable(http_session& s, std::string_view name) {
    auto it = s.variables.find(name);
    return it != s.variables.end() ? it->second : s.variables[copy_of(name)];
}

// The condition commands; -1 when the name is none of them.
int run_condition(http_request& request, http_session* session, std::string_view command, std::string_view name) {
    int open = 0;   // +1: opens when false, -1: closes when false
    bool holds = true;
    if (name == "start_enabled" || name == "end_enabled") {
        holds = is_page_condition_true(request, copy_of(word_view(command, 1)));
        open = name == "start_enabled" ? 1 : -1;
    } else if (name == "lang_on" || name == "lang_off") {
        holds = is_session_language(request, copy_of(word_view(command, 1)));
        open = name == "lang_on" ? 1 : -1;
    } else if (session && (name == "if" || name == "fi" || name == "ifn" || name == "fin")) {
        bool exists = false;
        bool equal = variable_equals(*session, command, 1, 2, &exists);
        // A missing variable reads as the empty text.
        if (!exists) equal = word_view(command, 2).empty();
        holds = (name == "if" || name == "fi") ? equal : !equal;
        open = (name == "if" || name == "ifn") ? 1 : -1;
    } else {
        return -1;
    }
    if (!holds) request.skip_depth += open;   // unsigned: a stray closer wraps away from 0
    return 0;
}

void write_button(http_request& request, http_session& s, const str& command) {
    str label = translate(str("button"), word(command, 1), s.get_variable(str("langsel")));
    str name = word(command, 2), tab = word(command, 3), call = word(command, 4);
    str out = str::format("<input type=\"submit\" class=\"cSubmit\" value=\"%s\" name=\"%s\" id=\"%s\"", label, name,
                          name);
    if (!tab.empty()) out += str::format(" tabindex=\"%s\"", tab);
    if (!call.empty()) {
        if (call.right(1) == ")") out += str::format(" onclick=\"return %s;\"", call);
        else out += str::format(" onclick=\"return %s();\"", call);
    }
    out += " />";
    request.body += out;
}

// Addresses a picture may have: absolute web addresses and relative ones
// (no scheme before the first "/", "?" or "#").
bool is_safe_picture_address(const str& address) {
    str lower = address.to_lower();
    if (lower.left(7) == "http://" || lower.left(8) == "https://") return true;
    for (int i = 0; i < address.length(); i++) {
        unsigned c = address.at(i);
        if (c == '/' || c == '?' || c == '#') return true;
        if (c == ':') return false;
    }
    return true;
}

void write_userphoto(http_request& request, http_session& s) {
    int account = s.get_variable(str("id")).to_int();
    if (account == 0) return;
    str picture = get_extension_setting(account, str("picture"));
    if (picture.empty()) return;
    static const str marker("{x-pre-http}");
    int at = picture.find(marker);
    str checked = at < 0 ? picture : picture.left(at) + picture.substr(at + marker.length());
    if (!is_safe_picture_address(checked)) {
        log_web(3, str("userphoto: picture address refused"));
        return;
    }
    if (at >= 0) picture = picture.left(at) + s.get_variable(str("host")) + picture.substr(at + marker.length());
    request.body += str::format("<img src=\"%s\">", html_attribute_escape(picture));
}

str page_link(http_session& s, const str& command) {
    str file = word(command, 1);
    if (file.empty()) file = s.get_variable(str("filename"));
    return str::format("%s%s/%s?auth=basic%s", s.get_variable(str("scheme")), s.get_variable(str("host")), file,
                       word(command, 2));
}

void include_file(http_request& request, const str& name) {
    if (name.empty()) return;
    if (include_depth >= max_include_depth) {
        log_web(1, str::format("file: %s not included, includes nested more than %d deep", name, max_include_depth));
        return;
    }
    str text = web_pages::get_file_text(name, nullptr, 0, 0);
    if (text.empty()) return;
    include_depth++;
    expand_page_template(request, text, name);
    include_depth--;
}

// The value commands and the page-variable commands; -1 when the name is
// none of them.
int run_value_command(http_request& request, http_session& s, const str& command, std::string_view name,
                      const str& page) {
    str& out = request.body;
    if (name == "li") {
        out += translate_for_session(request, page, word(command, 1));
    } else if (name == "file") {
        include_file(request, word(command, 1));
    } else if (name == "product") {
        out += get_setting(s_app_product);
    } else if (name == "xml-config") {
        out += html_escape(mask_secret_values(export_settings_xml()));
    } else if (name == "oem") {
        str w = word(command, 1);
        if (w == "copyright") out += get_setting(s_app_footer);
        else if (w == "login") out += get_setting(s_app_login_text);
        else if (w == "web") out += get_setting(s_app_link);
        else if (w == "help") out += get_setting(s_app_help);
    } else if (name == "help") {
        str address = get_help_link(word(command, 1));
        if (!address.empty())
            out += str::format("<!-- Help Item %s --><a href=\"%s\" target=\"_blank\"><img src=\"%s\" alt=\"%s\" /></a>",
                               word(command, 1), address, word(command, 2),
                               html_attribute_escape(translate_for_session(request, str(), word(command, 3))));
    } else if (name == "max_calls") {
        out += str::format("%d", get_usage_max(word(command, 1)));
    } else if (name == "max_registrations") {
        out += str::format("%d", get_registration_usage_max());
    } else if (name == "button") {
        write_button(request, s, command);
    } else if (name == "userphoto") {
        write_userphoto(request, s);
    } else if (name == "link") {
        out += page_link(s, command);
    } else if (name == "xml-link") {
        out += xml_escape(page_link(s, command));
    } else if (name == "web_width") {
        out += str::format("%d", get_setting(s_web_width).to_int() - word(command, 1).to_int());
    } else if (name == "var") {
        out += variable(s, word(command, 1));
    } else if (name == "varh") {
        const str& value = variable(s, word(command, 1));
        if (escapes_unchanged(value, element_text_specials, true)) out += value;
        else out += html_escape(value);
    } else if (name == "varv") {
        const str& value = variable(s, word(command, 1));
        if (escapes_unchanged(value, attribute_specials, false)) out += value;
        else out += html_attribute_escape(value);
    } else if (name == "varx") {
        out += xml_escape(variable(s, word_view(command.view(), 1)));
    } else if (name == "arg") {
        // Query arguments come straight from the address bar: escaped so
        // that a link cannot put markup or script into the page.
        out += html_attribute_escape(s.filters[word(command, 1)]);
    } else if (name == "check" || name == "sel") {
        if (!variable_equals(s, command.view(), 1, 2)) return 1;
        out += name == "check" ? checked_word() : selected_word();
    } else if (name == "form_token") {
        // Every posted form of the pages carries the session's token; the
        // web server lets a POST act only with it.
        out += str::format("<input type=\"hidden\" name=\"form_token\" value=\"%s\">",
                           html_attribute_escape(s.form_token()));
    } else if (name == "checkn") {
        if (variable_equals(s, command.view(), 1, 2)) return 1;
        out += checked_word();
    } else {
        return -1;
    }
    return 0;
}

enum class family { none, value, menu, status, table, list };

// Which runner knows the name: one lookup instead of every runner's
// comparisons.
const std::unordered_map<std::string_view, family>& command_families() {
    static const std::unordered_map<std::string_view, family> families = [] {
        std::unordered_map<std::string_view, family> m;
        for (const char* n : {"li", "file", "product", "xml-config", "oem", "help", "max_calls", "max_registrations",
                              "button", "userphoto", "link", "xml-link", "web_width", "var", "varh", "varv", "varx",
                              "arg", "check", "checkn", "sel", "form_token"})
            m[n] = family::value;
        for (const char* n : {"header1", "header1_v4", "header2", "header2_v4"}) m[n] = family::menu;
        for (const char* n : {"permission", "delete_user_alias", "version", "build_date", "date", "copyright",
                              "copyright2", "cwd", "mac", "http_sessions", "callstat", "emailstat", "fsstat", "uptime",
                              "rvar", "pname", "templc"})
            m[n] = family::status;
        for (const char* n : {"dialplan_select", "allow", "set", "load", "lang", "rsel", "dbsel", "ssel", "edit", "rlog"})
            m[n] = family::table;
        for (const char* n : {"num_regs", "dom_user_count", "dom_reg_count", "load_adrbook", "load_dialplan", "domain_list",
                              "accounts_nav", "trunk_link_list", "dial_plan_link_list",
                              "user_list", "column_headers",
                              "user_index", "call_objects", "moh_list", "list_profiles", "dial_plan_list", "mac_list",
                              "registrations"})
            m[n] = family::list;
        for (const char* n : {"trunk_list", "load_trunk", "load_rates", "trunk_txt"}) m[n] = family::list;
        for (const char* n : {"dial_plan_show", "dial_plan_txt", "missed", "allcalls", "pac_missed", "pac_allcalls"})
            m[n] = family::list;
        // The button-profile, mailbox, call-history and queue lists and the
        // small commands of profile_list_commands.cpp.
        for (const char* n : {"button_list", "button_show", "button_user", "button_profile_txt", "domain",
                              "packet_stat", "reset_ip_cache", "dnd", "queue_list", "mailbox", "pac_mailbox",
                              "call_history", "wavlink", "wavfile", "queue_agents", "queue_history"})
            m[n] = family::list;
        for (const char* n : {"list_timezones", "list_certs", "list_dialplans", "list_melodies", "list_avail_prompts",
                              "list_domains", "list_users", "list_confrooms", "list_conferences", "pnp_parms",
                              "list_languages", "list_moh", "list_flags", "list_access", "adrbook_list",
                              "padrbook_list", "dadrbook_list", "pac_adrbook", "pac_adrbook_iphone", "call_list"})
            m[n] = family::list;
        return m;
    }();
    return families;
}

family command_family(std::string_view name) {
    const auto& families = command_families();
    auto it = families.find(name);
    return it == families.end() ? family::none : it->second;
}

// The condition commands, which run before the table is asked.
constexpr const char* condition_commands[] = {"start_enabled", "end_enabled", "lang_on", "lang_off",
                                              "if",            "fi",          "ifn",     "fin"};

// Word 0 without copying it: the command text is already trimmed, so it
// runs to the first blank, CR or LF.
std::string_view command_name(std::string_view v) {
    size_t end = 0;
    while (end < v.size() && v[end] != ' ' && v[end] != '\r' && v[end] != '\n') end++;
    return v.substr(0, end);
}

// The page-variable commands that most tags of a page are, run on the tag's
// text without making a text of the whole command; -1 for any other name.
int run_common_command(http_request& request, http_session& s, std::string_view text, std::string_view name) {
    str& out = request.body;
    if (name == "var" || name == "varh" || name == "varv") {
        const str& value = variable(s, word_view(text, 1));
        if (name == "var" || (name == "varh" && escapes_unchanged(value, element_text_specials, true)) ||
            (name == "varv" && escapes_unchanged(value, attribute_specials, false)))
            out += value;
        else if (name == "varh")
            out += html_escape(value);
        else
            out += html_attribute_escape(value);
        return 0;
    }
    if (name == "sel" || name == "ssel" || name == "check") {
        if (!variable_equals(s, text, 1, 2)) return 1;
        out += name == "check" ? checked_word() : selected_word();
        return 0;
    }
    return -1;
}

}  // namespace

std::vector<std::string> page_command_names() {
    std::vector<std::string> names(std::begin(condition_commands), std::end(condition_commands));
    for (const auto& entry : command_families()) names.emplace_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

page_session_scope::page_session_scope(http_request& request) : outermost(scoped_request == nullptr) {
    if (!outermost) return;
    scoped_request = &request;
    scoped_session = request.current_session();
}

page_session_scope::~page_session_scope() {
    if (!outermost) return;
    scoped_request = nullptr;
    scoped_session = nullptr;
}

http_session* page_request_session(http_request& request) {
    return scoped_request == &request ? scoped_session : request.current_session();
}

int evaluate_page_command_text(http_request& request, std::string_view text, const str& page) {
    std::string_view name = command_name(text);
    http_session* session = page_request_session(request);
    int result = run_condition(request, session, text, name);
    if (result >= 0) return result;
    if (request.skip_depth != 0) return 0;
    if (!session) {
        log_web(0, str("Need a session"));
        return 0;
    }
    result = run_common_command(request, *session, text, name);
    if (result >= 0) return result;
    str command = copy_of(text);
    switch (command_family(name)) {
    case family::value: result = run_value_command(request, *session, command, name, page); break;
    case family::menu: result = run_menu_command(request, *session, command, name); break;
    case family::status: result = run_status_command(request, *session, command, name, page); break;
    case family::table: result = run_table_command(request, *session, command, name, page); break;
    case family::list: result = run_list_command(request, *session, command, name, page); break;
    case family::none: result = -1; break;
    }
    if (result >= 0) return result;
    log_web(1, str::format("Unknown SSI command %s", copy_of(name)));
    return 0;
}

int evaluate_page_command(http_request& request, const str& command, const str& page) {
    return evaluate_page_command_text(request, command.view(), page);
}

str command_word(const str& command, int n) { return word(command, n); }

bool is_secret_name(const str& name) {
    return name == "pw_pass" || name == "email_pass" || name == "prov_pass" || name == "default_domain_password";
}

str mask_secret_values(const str& xml) {
    std::string_view v = xml.view();
    str out;
    size_t copied = 0;
    // Every element whose name attribute is a secret keeps its name and loses its value.
    size_t pos = 0;
    while ((pos = v.find("name=", pos)) != std::string_view::npos) {
        size_t q = pos + 5;
        if (q >= v.size() || (v[q] != '"' && v[q] != '\'')) {
            pos = q;
            continue;
        }
        size_t end_q = v.find(v[q], q + 1);
        if (end_q == std::string_view::npos) break;
        str attribute = str(v.data() + q + 1, (int)(end_q - q - 1));
        size_t value_start = end_q + 1;
        pos = value_start;
        if (value_start >= v.size() || v[value_start] != '>' || !is_secret_name(attribute)) continue;
        value_start++;
        size_t value_end = v.find('<', value_start);
        if (value_end == std::string_view::npos || value_end == value_start) continue;
        out.append(v.data() + copied, (int)(value_start - copied));
        out += "********";
        copied = value_end;
        pos = value_end;
    }
    out.append(v.data() + copied, (int)(v.size() - copied));
    return out;
}
