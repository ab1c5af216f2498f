/*
 * Runs the page commands that print stored profiles, mailboxes, call lists and queue data,
 * choosing the branch by comparing the command name in one chain. Most input comes from session
 * variables such as id, domain, button and queue, read as numbers through one helper that turns
 * bad text into 0, so the branches treat 0 as nothing chosen. Output is appended to the request
 * body, while a few commands only change state. A known command with nothing to show still counts
 * as handled; only an unmatched name returns false.
 */
#include "webpages/profile_list_commands.h"

#include <climits>

#include "admin/button_profiles.h"
#include "admin/message_lists.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "groups/acd_statistics.h"
#include "messaging/mailbox_greetings.h"
#include "voice/attendant_greetings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/xml.h"
#include "groups/acd_views.h"
#include "messaging/button_state.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"
#include "voice/caller_screening.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_commands.h"
#include "webpages/translation.h"

namespace {

int variable_id(const http_session& s, const char* name) {
    str v = s.get_variable(str(name));
    // Text that is not an integer reads as 0, so callers need no check of their own for a
    // malformed variable.
    return v.is_integer() ? v.to_int() : 0;
}

// A profile another domain owns is shown as no profile: its keys name that
// domain's accounts. Administrators see every profile.
bool may_see_profile(const http_session& s, const str& profile) {
    if (s.rights == 0) return true;
    int id = profile.is_integer() ? profile.to_int() : 0;
    // Both sides are compared as decimal text. A profile variable that is not a number becomes id
    // 0 and is refused before the table is read.
    return id > 0 && button_lists.get(id, str("domain")) == str::format("%d", variable_id(s, "domain"));
}

// The rows of the call lists: setting cdr_list_size when it is an integer,
// else 30.
int list_size() {
    str v = get_setting(s_cdr_list_size);
    return v.is_integer() ? v.to_int() : 30;
}

bool is_attendant(int account) { return users.get(account, str("type")) == "attendants"; }

}  // namespace

std::vector<str> button_type_options(http_request& request, const str& command, bool three_parts) {
    str dictionary_page = command_word(command, 1);
    // The session's language once for all options (translate_for_session
    // asks the session for each).
    http_session* session = request.current_session();
    str language = session ? session->get_variable(str("langsel")) : str();
    std::vector<str> options;
    // Bounded by the command text: each word is a part of it.
    for (int w = 2;; w++) {
        // The first empty word ends the list; words 0 and 1 are the command name and the
        // dictionary page.
        str spec = command_word(command, w);
        if (spec.empty()) break;
        std::string_view v = spec.view();
        size_t eq1 = v.find('=');
        // Without "=" the position is npos and substr takes the whole word, so "7" gives value "7"
        // with item and extra empty. The views point into spec, which must outlive them within
        // this pass.
        std::string_view value = v.substr(0, eq1);
        std::string_view item, extra;
        if (eq1 != std::string_view::npos) {
            std::string_view rest = v.substr(eq1 + 1);
            size_t eq2 = rest.find('=');
            item = rest.substr(0, eq2);
            if (eq2 != std::string_view::npos) extra = rest.substr(eq2 + 1);
        }
        // "7=Hold=x" gives value "7", item "Hold" and extra "x", and "Hold" is looked up. With no
        // item, as in "7" or "7==x", the value itself is looked up.
        str text = translate(dictionary_page, str::from(item.empty() ? value : item), language);
        if (three_parts)
            options.push_back(str::format("%s %s %s", str::from(value), text, str::from(extra)));
        else
            options.push_back(str::format("%s %s", str::from(value), text));
    }
    return options;
}

bool run_profile_list_command(http_request& request, http_session& s, const str& command, std::string_view name,
                              const str& page) {
    str& out = request.body;
    if (name == "button_list") {
        out += html_button_profiles(s, command_word(command, 1));
    } else if (name == "button_show") {
        str profile = s.get_variable(str("button"));
        // A refused profile is replaced by "0" and the rows are still requested, whereas the text
        // export below writes nothing.
        if (!may_see_profile(s, profile)) profile = str("0");
        append_html_button_rows(out, profile, button_type_options(request, command, true));
    } else if (name == "button_user") {
        int profile = get_button_profile(variable_id(s, "id"));
        str id = str::format("%d", profile);
        if (!may_see_profile(s, id)) id = str("0");
        append_html_button_rows(out, id, button_type_options(request, command, false));
    } else if (name == "button_profile_txt") {
        int domain = variable_id(s, "domain");
        str profile = s.get_variable(str("button"));
        if (domain != 0 && may_see_profile(s, profile)) append_button_profile_csv(out, domain, profile);
    } else if (name == "domain") {
        int domain = variable_id(s, "domain");
        // Printed into HTML text or an attribute, like every stored text.
        if (domain != 0) out += xml_escape(domains.get(domain, str("name")));
    } else if (name == "packet_stat") {
        out += str::format("Tx: %d Rx: %d", (int)sip_transmit, (int)sip_receive);
    } else if (name == "reset_ip_cache") {
        clear_address_cache();
    } else if (name == "dnd") {
        int account = variable_id(s, "id");
        // Word 1 is the text for do-not-disturb on, word 2 for off: "dnd Yes No" prints "Yes"
        // while it is on.
        if (account != 0) out += command_word(command, is_dnd_for_caller(account, 0) ? 1 : 2);
    } else if (name == "queue_list") {
        int domain = variable_id(s, "domain");
        int account = variable_id(s, "id");
        // An extension views the queue held in its queue variable, which the "sq" form action
        // sets; an agent queue account views itself. Any other account gets 0 and prints nothing.
        int queue = is_extension(account) ? variable_id(s, "queue") : is_acd(account) ? account : 0;
        if (queue != 0) {
            // The rows fill a text of their own: out is the whole page so far.
            str rows;
            acd_calls_html(rows, domain, queue, translate_for_session(request, page, command_word(command, 1)),
                           translate_for_session(request, page, command_word(command, 2)),
                           translate_for_session(request, page, command_word(command, 3)));
            out += rows;
        }
    } else if (name == "queue_history") {
        // The page variable id of a domain administrator is checked when a
        // request sets it; the group's domain is checked again here, as the
        // rows name the callers of that domain.
        int queue = variable_id(s, "id");
        // Domain 0 must be ruled out first: a missing domain variable also reads as 0 and would
        // otherwise equal it.
        if (queue > 0 && (s.rights == 0 || (users.has_row(queue) && get_user_domain(queue) != 0 &&
                                            get_user_domain(queue) == variable_id(s, "domain"))))
            out += acd_history_html(queue, list_size());
    } else if (name == "mailbox") {
        int account = variable_id(s, "id");
        if (account > 0 && users.has_row(account)) out += html_mailbox(account, page);
    } else if (name == "pac_mailbox") {
        int account = variable_id(s, "id");
        if (account != 0) out += html_pac_mailbox(account, page);
    } else if (name == "call_history") {
        // The flag only tells whether word 1 is present; its text does not matter.
        out += html_call_history(!command_word(command, 1).empty(), variable_id(s, "domain"), list_size());
    } else if (name == "wavlink" || name == "wavfile") {
        int account = variable_id(s, "id");
        str key = command_word(command, 1);
        bool link = name == "wavlink";
        // Returns true although nothing is printed, because the name was recognised and must not
        // be passed on to the other lists.
        if (account <= 0 || !users.has_row(account)) return true;
        if (is_extension(account))
            out += link ? greeting_links_html(account, key, s.get_variable(str("filename")))
                        : greeting_file_if_present(account, key);
        else if (is_attendant(account))
            out += link ? attendant_recording_links(account, key, s.get_variable(str("filename")))
                        : attendant_recording_path(account, key);
    } else if (name == "queue_agents") {
        int queue = variable_id(s, "id");
        if (queue > 0 && is_acd(queue)) {
            email_variables statistics;
            acd_compute_statistics(queue, statistics, false, false);
            // Prints nothing itself: the figures become session variables, so a template has to
            // place this command before the tags that read them. If id is no agent queue, earlier
            // values stay as they were.
            for (const auto& [key, value] : statistics) s.set_variable(key, value);
        }
    } else {
        return false;
    }
    return true;
}
