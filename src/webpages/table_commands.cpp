// The table-editing and selection commands: rows and settings into page
// variables, selection marks, the dial-plan list and the in-memory log.
#include <map>
#include <set>
#include <vector>

#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "groups/agent_membership.h"
#include "config/time_zones.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "webpages/page_commands.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

// A match writes the word and gives 0; a mismatch writes nothing and gives 1, which stays apart
// from the -1 that run_table_command keeps for names it does not handle.
int selection(str& out, bool selected) {
    if (!selected) return 1;
    out += "selected";
    return 0;
}

// Word 1 of the command names the page variable holding the current plan's id, word 2 the form
// field, word 3 the dictionary item for the empty first option. That option is written even when
// no plan is found.
void dialplan_select(http_request& request, http_session& s, const str& command, const str& page) {
    str current = s.get_variable(command.word(1, ' '));
    str label = html_escape(translate_for_session(request, page, command.word(3, ' ')));
    str& out = request.body;
    out += str::format("<select name=\"%s\" size=\"1\" class=\"cCombo\">\r\n<option value=\"\">%s</option>\r\n",
                       command.word(2, ' '), label);
    // The set merges both queries: a plan that is global and also in the domain is listed once,
    // and the options come in ascending row id, not by name.
    std::set<int32_t> rows;
    str domain = s.get_variable(str("domain"));
    // A missing domain variable lists only the global plans.
    if (s.has_variable(str("domain")))
        for (int32_t r : dial_plan.select(str("domain"), domain, 2147483647, 0, false)) rows.insert(r);
    for (int32_t r : dial_plan.select(str("global"), str("true"), 2147483647, 0, false)) rows.insert(r);
    for (int32_t r : rows) {
        // The ids are compared as text: a current value of 7 marks row 7, an empty one marks none.
        str id = str::format("%d", r);
        out += str::format("<option value=\"%s\"%s>%s</option>\r\n", id, str(current == id ? " selected=\"selected\"" : ""),
                           html_escape(dial_plan.get(r, str("name"))));
    }
    out += "</select>\r\n";
}

// Word 2 names the page variable that holds the row id, not the id itself. With "load users id
// n=name aliases" and id set to 5, n gets column name of users row 5 and aliases gets that
// account's names. An unknown table or a row of 0 is logged and sets nothing.
void load(http_session& s, const str& command) {
    str t = command.word(1, ' '), index = command.word(2, ' ');
    if (t == "admin") {
        copy_settings_to_page_variables(s.variables);
        // The page shows settings, never the secrets among them.
        for (const char* secret : {"pw_pass", "email_pass", "prov_pass", "default_domain_password"}) {
            auto it = s.variables.find(str(secret));
            // Only a filled value is masked, so an empty field still shows that nothing is set.
            if (it != s.variables.end() && !it->second.empty()) it->second = str("********");
        }
        return;
    }
    if (!is_table_name(t)) {
        log_web(0, str::format("load: Table %s not found", t));
        return;
    }
    int row = s.get_variable(index).to_int();
    if (row == 0) {
        log_web(2, str::format("load: Index %s not set", index));
        return;
    }
    table& tab = table_by_name(t);
    str specs = command.rest_from_word(3, ' ').trim(str(" \t\r\n"));
    for (int w = 0;; w++) {
        str spec = specs.word(w, ' ');
        if (spec.empty()) break;
        int eq = spec.find("=");
        str target = eq < 0 ? spec : spec.left(eq);
        str column = eq < 0 ? spec : spec.substr(eq + 1);
        // agent_login is worked out, not read from the row: the extension's account is looked up
        // in users by type and id, and without an account the answer is "false".
        if (t == "extensions" && column == "agent_login") {
            int account = users.find2(str("type"), str("extensions"), str("id"), str::format("%d", row));
            s.set_variable(target, str(account && is_acd_agent(account) ? "true" : "false"));
        } else if (t == "users" && column == "aliases") {
            // All the account's names, primary first, as the account form's
            // alias field takes them back.
            s.set_variable(target, get_user_alias_displays(row));
        } else {
            s.set_variable(target, tab.get(row, column));
        }
    }
}

// The log's entries are copied under its mutex and formatted after, so the
// threads that log never wait for the page.
// The log is the whole system's: below the administrator a session sees
// only the entries that name one of its domain's names, never another
// domain's lines.
bool entry_for_domain(const log_record& r, const std::vector<str>& names) {
    for (const str& n : names)
        if (r.text.find(n) >= 0 || r.context.find(n) >= 0) return true;
    return false;
}

void rlog(http_request& request, const http_session& s) {
    std::vector<log_record> copy;
    {
        mutex_holder h(log_mutex);
        copy.assign(log_entries.begin(), log_entries.end());
    }
    if (s.rights != 0) {
        std::vector<str> names;
        str domain = s.get_variable(str("domain"));
        // Without a positive whole domain id the names stay empty, entry_for_domain then matches
        // nothing, and the session gets no log rows.
        if (domain.is_integer() && domain.to_int() > 0)
            for (int a : domain_alias.select(str("domain"), domain, 2147483647, 0, false)) {
                str n = domain_alias.get(a, str("name"));
                // An empty name is left out because searching for an empty text could match
                // entries of any domain.
                if (!n.empty()) names.push_back(n);
            }
        std::vector<log_record> own;
        for (const log_record& r : copy)
            if (entry_for_domain(r, names)) own.push_back(r);
        copy.swap(own);
    }
    str zone = get_setting(s_timezone);
    str& out = request.body;
    for (const log_record& r : copy) {
        str stamp = format_local_timestamp((uint32_t)r.time.to_seconds(), zone);
        // The stamp's first three words are joined by slashes and the fourth follows after a
        // space: a stamp "a b c d" is shown as a/b/c d.
        out += str::format("<tr><td>[%d]&nbsp;%s/%s/%s&nbsp;%s:</td><td class=\"cText\">", r.level, stamp.word(0, ' '),
                           stamp.word(1, ' '), stamp.word(2, ' '), stamp.word(3, ' '));
        out += html_escape(r.text);
        out += "</td></tr>\r\n";
        if (!r.context.empty()) {
            out += "<tr><td colspan=2 class=\"attachmentText\">";
            out += html_escape(r.context);
            out += "</td></tr>\r\n";
        }
    }
}

}  // namespace

int run_table_command(http_request& request, http_session& s, const str& command, std::string_view name, const str& page) {
    str& out = request.body;
    str w1 = command_word(command, 1), w2 = command_word(command, 2);
    if (name == "dialplan_select") {
        dialplan_select(request, s, command, page);
    } else if (name == "allow") {
        // Takes everything after the command name, so the value may contain spaces.
        s.set_variable(str("allow"), command.rest_from_word(1, ' '));
    } else if (name == "set") {
        s.set_variable(w1, w2);
    } else if (name == "load") {
        load(s, command);
    } else if (name == "lang") {
    } else if (name == "rsel") {
        int index = find_setting(w1);
        // An index at or past SETTINGS_COUNT must not reach get_setting; the bound is tested
        // first, and such a name counts as not selected.
        return selection(out, !w1.empty() && index < SETTINGS_COUNT && get_setting(index) == w2);
    } else if (name == "dbsel") {
        return selection(out, get_value_reference(s, w1) == w2);
    } else if (name == "ssel") {
        // find does not create the variable, and a missing one is not selected even when w2 is
        // empty.
        auto it = s.variables.find(w1);
        return selection(out, it != s.variables.end() && it->second.view() == w2.view());
    } else if (name == "edit") {
        auto it = s.variables.find(w1);
        if (it != s.variables.end()) out += it->second;
    } else if (name == "rlog") {
        rlog(request, s);
    } else {
        return -1;
    }
    return 0;
}
