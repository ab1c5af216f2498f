// The option lists write the current value marked with " selected=\"selected\""
// (or " selected" in the prompt and domain lists, whose texts say so);
// texts from tables or the dictionary go through html_escape, values
// through html_attribute_escape, since uploaded files and forms fill them.
#include "webpages/option_list_commands.h"

#include <map>

#include "admin/address_book_lists.h"
#include "admin/current_calls.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "groups/conference_schedules.h"
#include "provisioning/select_lists.h"
#include "provisioning/time_zone_select.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/account_csv.h"
#include "core/html_text.h"
#include "webpages/page_commands.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

// The leading blank lets the mark follow directly after the closing quote of the value attribute.
const char* const c_selected = " selected=\"selected\"";
const char* const c_specify = "specify";
const char* const c_vako = "vako";
const char* const c_certificate_cert = "certificate.cert";

// A page variable as a number; missing, empty or no number reads as 0.
int variable_number(const http_session& s, const str& name) {
    str v = s.get_variable(name);
    // Text that is no number becomes 0, which the callers use as "none".
    return v.is_integer() ? v.to_int() : 0;
}

// The setting of that name; false for an empty name or no such setting.
bool setting_named(const str& name, str& value) {
    if (name.empty()) return false;
    int index = find_setting(name);
    // An index outside the table counts as no such setting. The value is left untouched then, so
    // callers can fall back to another source.
    if (index < 0 || index >= SETTINGS_COUNT) return false;
    value = get_setting(index);
    return true;
}

str attr(const str& v) { return html_attribute_escape(v); }
str text(const str& v) { return html_escape(v); }
const char* mark(bool on) { return on ? c_selected : ""; }

// Opens the element only; the caller has to write the closing tag after its options.
str select_open(const str& name) {
    return str::format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", attr(name), attr(name));
}

// Writes options without a surrounding select, which the template has to supply. Word 1 names the
// variable with the current prompt, and the prompts themselves start at word 2.
void list_avail_prompts(http_request& request, http_session& s, const str& command, const str& page, str& out) {
    str current = s.get_variable(command_word(command, 1));
    str language = s.get_variable(str("lang"));
    for (int w = 2;; w++) {
        str prompt = command_word(command, w);
        if (prompt.empty()) break;
        // A prompt without audio in the session's language is left out even when it is the current
        // one; then no option carries the mark.
        if (!audio_prompt_exists(prompt, language)) continue;
        str label = text(translate_for_session(request, page, prompt));
        out += prompt == current ? str::format("<option value=\"%s\" selected>%s</option>\r\n", attr(prompt), label)
                                 : str::format("<option value=\"%s\">%s</option>\r\n", attr(prompt), label);
    }
}

// Every domain for the administrator; any other login sees its own only,
// as it may act in no other.
void list_domains(http_session& s, const str& command, str& out) {
    int current = variable_number(s, command_word(command, 1));
    int own = variable_number(s, str("domain"));
    for (int d : domains.select_all(INT_MAX, 0, false)) {
        // Rights 0 is the administrator, the one login for which the domain is not compared.
        if (s.rights != 0 && d != own) continue;
        str name = text(get_domain_name(d));
        out += d == current ? str::format("<option value=\"%d\" selected>%s</option>\r\n", d, name)
                            : str::format("<option value=\"%d\">%s</option>\r\n", d, name);
    }
}

// After the page name used for translation, the words come in threes: a key, a second word that
// only has to be present, and the word to translate as the key's label. A key given twice keeps
// its last label.
void list_users(http_request& request, http_session& s, const str& command, str& out) {
    str label_page = command_word(command, 1);
    std::map<str, str> labels;
    for (int w = 2;; w += 3) {
        str key = command_word(command, w), second = command_word(command, w + 1);
        // A group that lacks its key or second word ends the list, which also stops the loop at
        // the end of the command.
        if (key.empty() || second.empty()) break;
        labels[key] = translate_for_session(request, label_page, command_word(command, w + 2));
    }
    out += get_users_csv(variable_number(s, str("domain")), labels);
}

// Writes table rows, with word 1 as their style class. The delete link returns to the current page
// with the row in "deletecert", while the record link opens the certificate page with the row as
// "id".
void list_certs(const str& command, const str& page, str& out) {
    str style = attr(command_word(command, 1));
    for (int r : certificates.select_all(INT_MAX, 0, false))
        out += str::format("<tr class=\"%s\"><td>%s</td><td>%s</td><td><a href=\"%s?deletecert=%d\"><img "
                           "src=\"img/delete.gif\" /></a><a href=\"%s?id=%d\"><img src=\"img/record.gif\" "
                           "/></a></td></tr>\r\n",
                           style, text(certificates.get(r, str("subject"))), text(certificates.get(r, str("type"))),
                           attr(page), r, c_certificate_cert, r);
}

// Rows are gathered per vendor first and written afterwards, so that a heading stands above its
// rows and a vendor without rows gets no heading.
void list_pnp_parms(const str& command, str& out) {
    str label_style = attr(command_word(command, 1)), vendor_style = attr(command_word(command, 2));
    std::map<str, str> by_vendor;
    for (int r : pnp_parms.select_all(INT_MAX, 0, false)) {
        // Only the exact text "false" switches a parameter off; an empty column counts as active.
        if (pnp_parms.get(r, str("active")) == "false") continue;
        str vendor = pnp_parms.get(r, str("vendor"));
        // Other vendors are dropped here, so the map ends up with one group at most.
        if (vendor != c_vako) continue;
        str name = attr(pnp_parms.get(r, str("name")));
        // The first access creates an empty string for the vendor, to which the rows are then
        // added in table order.
        by_vendor[vendor] += str::format(
            "<tr><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" type=\"text\" value=\"%s\" "
            "class=\"cText250\" /></td></tr>\r\n",
            label_style, text(pnp_parms.get(r, str("display"))), name, name, attr(pnp_parms.get(r, str("value"))));
    }
    for (const auto& [vendor, rows] : by_vendor)
        out += str::format("<tr><td class=\"%s\">%s</td></tr>\r\n", vendor_style, text(vendor)) + rows;
}

// Word 1 is both the session variable and the name of the select, word 2 the setting with the
// blank-separated codes, and word 3 an optional item for "no language". With the codes "en de" and
// the variable at "de", the second option is marked.
void list_languages(http_request& request, http_session& s, const str& command, const str& page, str& out) {
    str name = command_word(command, 1);
    str current = s.get_variable(name);
    out += select_open(name);
    str empty_item = command_word(command, 3);
    if (!empty_item.empty())
        out += str::format("<option value=\"\"%s>%s</option>\r\n", mark(current.empty()),
                           text(translate_for_session(request, page, empty_item)));
    str codes;
    if (setting_named(command_word(command, 2), codes)) {
        // The view points into codes, so that string must stay alive and unchanged until the loop
        // ends.
        std::string_view v = codes.view();
        while (!v.empty()) {
            size_t end = v.find(' ');
            std::string_view word = v.substr(0, end);
            // After the last word no blank is found, and the rest becomes empty, which ends the
            // loop.
            v = end == std::string_view::npos ? std::string_view() : v.substr(end + 1);
            // Two blanks in a row yield an empty word, which must not become an option.
            if (word.empty()) continue;
            str code = str::from(word);
            out += str::format("<option value=\"%s\"%s>%s</option>\r\n", attr(code), mark(code == current),
                               text(translate_for_session(request, page, code)));
        }
    }
    // Written even when the setting does not exist, so the element is closed in every case.
    out += "</select>\r\n";
}

void list_moh(http_request& request, http_session& s, const str& command, const str& page, str& out) {
    str reference = command_word(command, 1);
    str value;
    // The reference is tried as a setting name first and read as a page value only when there is
    // no such setting.
    if (!setting_named(reference, value)) value = get_value_reference(s, reference);
    int current = value.is_integer() ? value.to_int() : 0;
    str name = command_word(command, 2);
    // Without a second word the select takes the reference as its name, so the form posts the
    // choice under that same name.
    if (name.empty()) name = reference;
    out += select_open(name);
    str empty_item = command_word(command, 3);
    if (!empty_item.empty())
        out += str::format("<option value=\"\"%s>%s</option>\r\n", mark(current == 0),
                           text(translate_for_session(request, page, empty_item)));
    str domain = s.get_variable(str("domain"));
    for (int r : mohs.select_all(INT_MAX, 0, false)) {
        str d = mohs.get(r, str("domain"));
        // Rows without a domain are offered to all domains, the others only where the text equals
        // the session's domain.
        if (!d.empty() && d != domain) continue;
        out += str::format("<option value=\"%d\"%s>%s</option>\r\n", r, mark(r == current),
                           text(mohs.get(r, str("name"))));
    }
    out += "</select>\r\n";
}

// Offers an empty item, "specify" and the service flags of the account's domain. Words 1 to 4 are
// the setting's column, the labels of the first two items and the script function called on a
// change.
void list_flags(http_request& request, http_session& s, const str& command, const str& page, str& out) {
    int account = variable_number(s, str("id"));
    // The domain is taken from the account on the page, not from the session variable "domain"
    // that list_moh uses.
    int domain = get_user_domain(account);
    str column = command_word(command, 1);
    str current = get_extension_setting(account, column);
    // "specify" is no number and reads as 0 here, so the setting is compared as text for that item
    // and as a number for the flags.
    int current_number = current.is_integer() ? current.to_int() : 0;
    out += str::format("<select id=\"%s\" name=\"%s\" onChange=\"%s(this);\" class=\"cCombo\">\r\n", attr(column),
                       attr(column), attr(command_word(command, 4)));
    out += str::format("<option value=\"\">%s</option>\r\n",
                       text(translate_for_session(request, page, command_word(command, 2))));
    out += str::format("<option value=\"specify\"%s>%s</option>\r\n", mark(current == c_specify),
                       text(translate_for_session(request, page, command_word(command, 3))));
    for (int u : users.select2(str("type"), str("srvflags"), str("domain"), str::format("%d", domain), INT_MAX, 0,
                               false)) {
        // Two ids are in play: the option's value is the users row, while its label comes from the
        // srvflags row named in that user's "id" column. Users row 45 with "id" 7 gives the value
        // 45 and the display text of srvflags row 7.
        str record = users.get(u, str("id"));
        int flag = record.is_integer() ? record.to_int() : 0;
        // Without a usable flag id the option is still written, with an empty label.
        str display = flag > 0 ? srvflags.get(flag, str("display")) : str();
        out += str::format("<option value=\"%d\"%s>%s</option>\r\n", u, mark(u == current_number), text(display));
    }
    out += "</select>\r\n";
}

}  // namespace

// Picks the list by command name and appends it to the response body. Returns 0 for a known name,
// even when the list came out empty, and -1 for an unknown one with nothing written.
int run_option_list_command(http_request& request, http_session& s, const str& command, std::string_view name,
                            const str& page) {
    str& out = request.body;
    str w1 = command_word(command, 1);
    // Lets the list builders resolve references against this session. It holds the session by
    // reference, so it must not outlive this call.
    auto reader = [&s](const str& reference) { return get_value_reference(s, reference); };
    // Gathers what the five address-book commands share. The search text and length limit are the
    // variables that the "searchadrbook" form action stores in the session.
    auto book = [&](int mode) {
        int domain = variable_number(s, str("domain")), account = variable_number(s, str("id"));
        str search = s.get_variable(str("search"));
        int maxlen = list_cap_number(s.get_variable(str("maxlen")));
        switch (mode) {
        // Modes 0 to 2 use the same list: 0 passes account 0 instead of the page's account, and 1
        // and 2 differ only in the flag before the page. Modes 3 and 4 go by the account and take
        // no domain.
        case 0: return html_adrbook_list(domain, 0, search, maxlen, true, page, w1);
        case 1: return html_adrbook_list(domain, account, search, maxlen, false, page, w1);
        case 2: return html_adrbook_list(domain, account, search, maxlen, true, page, w1);
        case 3: return html_personal_adrbook(account, search, maxlen, page, w1);
        default: return html_adrbook_cards(account, search, maxlen);
        }
    };
    if (name == "list_timezones") {
        str current;
        // Resolved in the same order as in list_moh: a setting of that name wins over a page
        // value.
        if (!setting_named(w1, current)) current = get_value_reference(s, w1);
        out += time_zone_select_html(current, w1, command_word(command, 2), s.get_variable(str("lang")));
    } else if (name == "list_dialplans") {
        out += dial_plan_select_list(reader, w1, command_word(command, 2), s.get_variable(str("lang")));
    } else if (name == "list_melodies") {
        out += ringtone_select_list(reader, w1, command_word(command, 2), s.get_variable(str("lang")));
    } else if (name == "list_certs") {
        list_certs(command, page, out);
    } else if (name == "list_avail_prompts") {
        list_avail_prompts(request, s, command, page, out);
    } else if (name == "list_domains") {
        list_domains(s, command, out);
    } else if (name == "list_users") {
        list_users(request, s, command, out);
    } else if (name == "list_confrooms") {
        int account = variable_number(s, w1);
        // Without an account on the page nothing is written, not even an empty select.
        if (account != 0)
            out += scheduled_room_select(str::format("%d", account), command_word(command, 2),
                                         translate_for_session(request, page, command_word(command, 3)));
    } else if (name == "list_conferences") {
        out += list_scheduled_conferences(page, s.get_variable(w1));
    } else if (name == "pnp_parms") {
        list_pnp_parms(command, out);
    } else if (name == "list_languages") {
        list_languages(request, s, command, page, out);
    } else if (name == "list_moh") {
        list_moh(request, s, command, page, out);
    } else if (name == "list_flags") {
        list_flags(request, s, command, page, out);
    } else if (name == "list_access") {
        out += access_list_rows(page, s.get_variable(str("langsel")));
    } else if (name == "adrbook_list") {
        out += book(0);
    } else if (name == "padrbook_list") {
        out += book(1);
    } else if (name == "dadrbook_list") {
        out += book(2);
    } else if (name == "pac_adrbook") {
        out += book(3);
    } else if (name == "pac_adrbook_iphone") {
        out += book(4);
    } else if (name == "call_list") {
        // Only the administrator sees every tenant's calls; any other
        // session its own domain's, whatever the template asks.
        bool by_domain = !w1.empty() || s.rights != 0;
        // The domain number is passed in either case; the flag tells whether the list is limited
        // to it. An administrator gets the limited list by a template that adds any word to the
        // command.
        out += html_active_calls(by_domain, page, variable_number(s, str("domain")));
    } else {
        return -1;
    }
    return 0;
}
