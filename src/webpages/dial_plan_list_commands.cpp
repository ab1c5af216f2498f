#include "webpages/dial_plan_list_commands.h"

#include "admin/call_logs.h"
#include "admin/dial_plan_rows.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/page_commands.h"
#include "webpages/translation.h"

namespace {

// A page variable as a row id; missing, empty or no number reads as 0.
int variable_id(const http_session& s, const char* name) {
    str v = s.get_variable(str(name));
    return v.is_integer() ? v.to_int() : 0;
}

}  // namespace

bool is_dial_plan_list_command(std::string_view name) {
    return name == "dial_plan_show" || name == "dial_plan_txt" || name == "missed" || name == "allcalls" ||
           name == "pac_missed" || name == "pac_allcalls";
}

int run_dial_plan_list_command(http_request& request, http_session& s, const str& command, std::string_view name,
                               const str& page) {
    if (!is_dial_plan_list_command(name)) return -1;
    str& out = request.body;
    if (name == "dial_plan_show") {
        int domain = variable_id(s, "domain");
        if (domain == 0) return 0;
        str text[5];
        for (int w = 1; w <= 4; w++) text[w] = translate_for_session(request, page, command_word(command, w));
        // Words 1, 2, 4 and 3 label "-", "+", "*" and any other value.
        out += html_dial_plan_rows(domain, s.get_variable(str("dialplan")), text[1], text[2], text[4], text[3], page);
    } else if (name == "dial_plan_txt") {
        int domain = variable_id(s, "domain");
        if (domain != 0) out += dial_plan_csv(domain, s.get_variable(str("dialplan")));
    } else {
        // The logs give main_mutex up while they walk: the session may end
        // meanwhile (a logout in another tab). Then the page ends here, so
        // that nothing reads the session this expansion still points at.
        int account = variable_id(s, "id");
        str session_id = request.session_id;
        bool all = name == "allcalls" || name == "pac_allcalls";
        str rows = name == "missed" || name == "allcalls" ? ext_call_log(account, page, all)
                                                          : pac_html_missed(account, page, all);
        if (find_http_session(session_id) != &s) {
            request.status = 403;
            return 0;
        }
        request.body += rows;
    }
    return 0;
}
