// The form actions of button profiles, scheduled conferences, messages,
// instant messages, the agent queue choice and the call-record mail. Each
// acts only on rows of the session domain or of the session account (page
// variable "id").
//
// Caller holds main_mutex (the form handler's thread).
#include <climits>
#include <string_view>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "groups/conference.h"
#include "groups/conference_invitations.h"
#include "groups/conference_schedules.h"
#include "messaging/instant_message.h"
#include "messaging/account_events.h"
#include "messaging/button_state.h"
#include "messaging/event_delivery.h"
#include "messaging/maintenance_mail.h"
#include "messaging/voice_messages.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/button_forms.h"
#include "webpages/form_handler.h"

namespace {

// A field or page variable as a row id; anything but a number reads as 0.
int number_of(const str& v) { return v.is_integer() ? v.to_int() : 0; }

// Shared profiles belong to the domain's administrators: user and console
// sessions may only change their own personal profile (savebutton).
bool may_change_shared_profiles(const http_session& s) { return s.rights == 0 || s.rights == 1; }

bool is_profile_of_domain(int profile, int domain) {
    return profile > 0 && domain != 0 && button_lists.has_row(profile) &&
           button_lists.get(profile, str("domain")) == decimal(domain);
}

void copy_profile(int profile) {
    str base = button_lists.get(profile, str("name"));
    str candidate = str::format("%s (%s)", base, str("Copy"));
    // Bounded: each step tests one more name and there are fewer profiles
    // than INT_MAX.
    for (int n = 2; button_lists.find(str("name"), candidate) > 0 && n < INT_MAX; n++)
        candidate = str::format("%s (%s %d)", base, str("Copy"), n);
    copy_button_profile(profile, candidate);
}

// The schedules row of the field when the session account moderates it; 0
// otherwise.
int own_schedule(const http_session& s, const str& field, int& id) {
    id = number_of(field);
    int account = number_of(s.get_variable(str("id")));
    if (account == 0 || id <= 0 || !schedules.has_row(id)) return 0;
    return number_of(schedules.get(id, str("moderator"))) == account ? id : 0;
}

int send_instant_messages(const http_session& s, const str& destinations, const str& text) {
    int sender = number_of(s.get_variable(str("id")));
    int domain = get_user_domain(sender);
    int delivered = 0;
    std::string_view rest = destinations.view();
    while (true) {
        size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        if (word.empty()) break;
        int target = find_user(domain, str::from(word), false);
        // The message carries a Call-ID of its own (8 random characters
        // and "@pbx"), made where it is sent.
        if (target > 0) delivered += send_pbx_instant_message(sender, target, str("text/plain"), text, str());
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    return delivered;
}

void choose_queue(http_session& s, const str& value) {
    int account = number_of(s.get_variable(str("id")));
    if (account <= 0 || !is_extension(account)) return;
    str words = get_extension_setting(account, str("showacd"));
    std::string_view rest = words.view();
    bool listed = false;
    while (!rest.empty() && !listed) {
        size_t blank = rest.find(' ');
        listed = rest.substr(0, blank) == value.view();
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    if (!listed) return;
    int queue = find_user(get_user_domain(account), value, false);
    if (queue > 0) s.set_variable(str("queue"), decimal(queue));
}

}  // namespace

bool run_profile_form_action(http_request& request, const form_action_call& call, bool& answered) {
    std::string_view key = call.key;
    http_session* s = request.current_session();
    if (!s) return false;
    const form_fields& form = call.form;
    int domain = call.session_domain;
    if (key == "addbutton") {
        if (domain != 0 && may_change_shared_profiles(*s)) create_button_profile(domain, form_value(form, "name"));
    } else if (key == "savebutton") {
        save_buttons(*s, form);
    } else if (key == "editbutton") {
        select_button_profile(*s, form);
    } else if (key == "bc") {
        int profile = number_of(form_value(form, "bc"));
        if (may_change_shared_profiles(*s) && is_profile_of_domain(profile, domain)) copy_profile(profile);
    } else if (key == "bd") {
        int profile = number_of(form_value(form, "bd"));
        if (may_change_shared_profiles(*s) && is_profile_of_domain(profile, domain)) delete_button_profile(profile);
    } else if (key == "addconf") {
        create_scheduled_conference(s->get_variable(str("id")), form_value(form, "room"), form_value(form, "date"),
                                    form_value(form, "start"), form_value(form, "end"), form_value(form, "name"),
                                    form_value(form, "emails"), form_value(form, "record"),
                                    form_value(form, "mod_enter"), form_value(form, "mod_exit"));
    } else if (key == "delete_conf") {
        int id = 0;
        int row = own_schedule(*s, form_value(form, "delete_conf"), id);
        if (row > 0) {
            delete_scheduled_conference(row);
        } else if (id > 0 && number_of(s->get_variable(str("id"))) != 0) {
            if (log_enabled(LOG_APP, 2))
                write_log(LOG_APP, 2, str("Cannot delete conference because ID does not match moderator ID"),
                          str::null);
        }
    } else if (key == "sched_conf") {
        int id = 0;
        int row = own_schedule(*s, form_value(form, "sched_conf"), id);
        // A row without times or moderator has no calendar: the page follows.
        str calendar = row > 0 ? conference_icalendar(row) : str();
        if (!calendar.empty()) {
            request.send_content(calendar, str("text/calendar;charset=\"utf-8\""), str(), true);
            answered = true;
        }
    } else if (key == "load_conf") {
        int id = 0;
        int row = own_schedule(*s, form_value(form, "load_conf"), id);
        if (row > 0 && request.serve_disk_file(conference_recording_file(schedules.get(row, str("mpin"))),
                                               str("audio/wav")))
            answered = true;
    } else if (key == "msgdel") {
        int account = number_of(s->get_variable(str("id")));
        int message = number_of(form_value(form, "msgdel"));
        if (account > 0 && message > 0 && messages.has_row(message) &&
            messages.get(message, str("user")) == decimal(account)) {
            delete_voicemail_message(message);
            refresh_vm_indicator(account);
        }
    } else if (key == "sendim") {
        int delivered = send_instant_messages(*s, form_value(form, "im_dest"), form_value(form, "im_msg"));
        s->set_variable(str("im_delivered"), decimal(delivered));
    } else if (key == "send_cdr") {
        str address = domain != 0 ? domains.get(domain, str("email_cdr")) : str();
        if (!address.empty()) send_cdr_report_email(0, domain, address);
    } else if (key == "sq") {
        choose_queue(*s, form_value(form, "sq"));
    } else {
        return false;
    }
    return true;
}
