// The list commands of the domain, account and status pages: each reads its
// words and the session's page variables, calls one renderer or counter of
// the administration pages and prints the result.
#include <map>
#include <string_view>

#include "admin/account_list.h"
#include "admin/domain_list.h"
#include "admin/html_rows.h"
#include "admin/link_lists.h"
#include "calls/status_listing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "web/form_decoding.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/dial_plan_list_commands.h"
#include "webpages/option_list_commands.h"
#include "webpages/page_commands.h"
#include "webpages/trunk_actions.h"
#include "webpages/profile_list_commands.h"
#include "webpages/translation.h"

namespace {

// A page variable as a row id; missing, empty or no number reads as 0.
int variable_id(const http_session& s, const char* name) {
    str v = s.get_variable(str(name));
    return v.is_integer() ? v.to_int() : 0;
}

}  // namespace

int run_list_command(http_request& request, http_session& s, const str& command, std::string_view name,
                     const str& page) {
    if (int r = run_trunk_list_command(request, s, command, name, page); r >= 0) return r;
    if (int r = run_dial_plan_list_command(request, s, command, name, page); r >= 0) return r;
    if (run_profile_list_command(request, s, command, name, page)) return 0;
    if (int r = run_option_list_command(request, s, command, name, page); r >= 0) return r;
    str& out = request.body;
    str w1 = command_word(command, 1);
    if (name == "num_regs") {
        int account = variable_id(s, "id");
        if (account != 0) out += str::format("%d", (int)get_user_registrations(account, str()).size());
    } else if (name == "registrations") {
        // Words 1 to 5 are column titles, word 6 the check-sync title (empty
        // leaves the check-sync cells blank).
        str titles[6];
        for (int w = 0; w < 5; w++) titles[w] = translate_for_session(request, page, command_word(command, w + 1));
        str sync = command_word(command, 6);
        if (!sync.empty()) titles[5] = translate_for_session(request, page, sync);
        int account = variable_id(s, "id");
        // Below the administrator a session sees only its own domain's
        // devices, whatever "id" a query put into its variables.
        if (account != 0 && (s.rights == 0 || get_user_domain(account) == variable_id(s, "domain")))
            out += registration_table_html(account, page, titles[0], titles[1], titles[2], titles[3], titles[4],
                                           titles[5]);
    } else if (name == "dom_user_count") {
        str domain = str::format("%d", variable_id(s, "domain"));
        int n = w1 == "total" ? users.count(str("domain"), domain) : users.count2(str("domain"), domain, str("type"), w1);
        out += str::format("%d", n);
    } else if (name == "dom_reg_count") {
        out += str::format("%d", count_domain_registrations(variable_id(s, "domain")));
    } else if (name == "load_adrbook") {
        load_adrbook_form(s, s.get_variable(w1));
    } else if (name == "load_dialplan") {
        str v = s.get_variable(w1);
        int row = v.is_integer() ? v.to_int() : 0;
        bool found = row > 0 && dial_plan.has_row(row);
        s.set_variable(str("name"), found ? dial_plan.get(row, str("name")) : str());
        s.set_variable(str("global"), found ? dial_plan.get(row, str("global")) : str());
    } else if (name == "domain_list") {
        out += html_domain_list(page, w1, command_word(command, 2));
    } else if (name == "accounts_nav") {
        out += html_accounts_nav(s, page);
    } else if (name == "trunk_link_list") {
        out += html_trunk_link_list(s.get_variable(str("domain")), url_decode_to_lines(w1));
    } else if (name == "dial_plan_link_list") {
        out += html_dial_plan_link_list(s.get_variable(str("domain")), url_decode_to_lines(w1));
    } else if (name == "user_list") {
        // (type, page, dictionary item) triples until a type or page is missing.
        std::map<str, str> links, labels;
        for (int w = 1;; w += 3) {
            str type = command_word(command, w), target = command_word(command, w + 1);
            if (type.empty() || target.empty()) break;
            links[type] = target;
            labels[type] = translate_for_session(request, page, command_word(command, w + 2));
        }
        out += html_account_list(s, page, links, labels, s.get_variable(str("view_type")));
    } else if (name == "column_headers") {
        out += html_account_list_headers(s, page, variable_id(s, "domain"));
    } else if (name == "user_index") {
        out += account_index_links(s, page);
    } else if (name == "call_objects") {
        // Every call of every tenant: administrators only, others as if unknown.
        if (s.rights != 0) return -1;
        out += cobj_status_html();
    } else if (name == "moh_list") {
        out += moh_list_rows(page);
    } else if (name == "list_profiles") {
        out += button_profile_select(str::format("%d", variable_id(s, "domain")), s.get_variable(w1),
                                     command_word(command, 2),
                                     translate_for_session(request, page, command_word(command, 3)),
                                     translate_for_session(request, page, command_word(command, 4)));
    } else if (name == "dial_plan_list") {
        out += dial_plan_list_rows(str::format("%d", variable_id(s, "domain")), page, w1);
    } else if (name == "mac_list") {
        int domain = variable_id(s, "domain");
        if (domain != 0) out += mac_table_rows(domain);
    } else {
        return -1;
    }
    return 0;
}
