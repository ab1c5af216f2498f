// Stored pages of paging groups and their delivery (see page_messages.h and
// hoot.h).
#include "groups/page_messages.h"

#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/incoming_calls.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "groups/hoot.h"
#include "link/media_commands.h"
#include "calls/call_ivr.h"
#include "messaging/email_service.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"

namespace {

// A page whose phones hang up before its end is started again; after this
// many starts it is reported and deleted, so phones that always hang up
// never keep a delivery going.
const int k_page_attempts = 3;
std::map<int, int> page_starts;   // messages row -> deliveries started

// Deliveries end inside a delivery (a call object without legs is removed
// at once, which asks for the group's next page): those requests wait for
// the running one to return instead of nesting.
bool starting = false;
std::vector<int> pending_groups;

void log_page_message(const str& line) {
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, line, str::null);
}

bool delivery_running(int account) {
    for (int c : cobjs.select(str("iu"), str::format("%d", account), 2147483647, 0, false))
        if (cobjs.get(c, str("leg")).empty()) return true;
    return false;
}

void start_one(int account) {
    // Only a paging group has the settings a delivery reads.
    if (!is_hoot(account) || delivery_running(account)) return;
    int message;
    while ((message = messages.find3(str("user"), str::format("%d", account), str("type"), str("page"), str("new"),
                                     str("false"))) != 0) {
        if (++page_starts[message] <= k_page_attempts) break;
        send_page_failure_mail(message);
    }
    if (!message) return;
    // Rows of pages deleted elsewhere are forgotten.
    for (auto it = page_starts.begin(); it != page_starts.end();)
        it = messages.has_row(it->first) ? std::next(it) : page_starts.erase(it);
    int domain = users.get(account, str("domain")).to_int();
    int row = cobjs.create_row(false);
    cobjs.set(row, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(row, str("from"), messages.get(message, str("from")), false, false);
    cobjs.set(row, str("to"), messages.get(message, str("to")), true, false);
    cobj_set_ivr(row, account, c_type_hoot);
    cobj_set_state(row, c_idle);
    hoot(row, 0).play_message(message);
}

}  // namespace

void start_page_message(int account) {
    if (starting) {
        pending_groups.push_back(account);
        return;
    }
    starting = true;
    pending_groups.push_back(account);
    // Every delivery removes a page or starts a call object, so this ends.
    while (!pending_groups.empty()) {
        int next = pending_groups.front();
        pending_groups.erase(pending_groups.begin());
        start_one(next);
    }
    starting = false;
}

void page_delivered(int message) {
    page_starts.erase(message);
    if (messages.has_row(message)) delete_voicemail_message(message);
}

void send_page_failure_mail(int message) {
    page_starts.erase(message);
    if (!messages.has_row(message)) return;
    str body = str::format("The system could not play back the message from %s to %s.",
                           messages.get(message, str("from")), messages.get(message, str("to")));
    send_admin_email(s_email_page_failure, str("Page playback failed"), wrap_text(body, 72), str());
    delete_voicemail_message(message);
}

void hoot::play_message(int message) {
    i3 = str::format("%d", message);
    std::vector<str> list;
    if (file_not_empty(expand_audio_file_list(str(), str("$m/page_begin.wav")))) list.push_back(str("$m/page_begin.wav"));
    list.push_back(messages.get(message, str("filename")));
    if (file_not_empty(expand_audio_file_list(str(), str("$m/page_end.wav")))) list.push_back(str("$m/page_end.wav"));
    if_ = join_list(list);
    int settings = users.get(group, str("id")).to_int();
    if (hoots.get(settings, str("mode")) == "multicast") {
        open_stream(settings);
        srv_set_playfile({i1}, if_, true, false, true);
        cobj_set_state(cobj, c_connected);
        set_state(str("2r"));
        return;
    }
    int domain = users.get(group, str("domain")).to_int();
    std::set<int> destinations;
    for (const str& word : split_to_list(hoots.get(settings, str("ext")), " ")) {
        int account = find_user(domain, word, false);
        if (account && is_extension(account) && !get_user_registrations(account, str()).empty())
            destinations.insert(account);
        else
            log_page_message(str::format("Paging: Extension %s cannot be paged in domain %s", word, get_domain_name(domain)));
    }
    if (destinations.empty()) {
        send_page_failure_mail(message);
        log_page_message(str("Paging: No registered destinations at this moment"));
        cobj_set_state(cobj, c_idle);
        cobj_terminate(cobj, 404, c_not_found);
        return;
    }
    if (!check_call_limits(domain, (int)destinations.size())) {
        send_page_failure_mail(message);
        log_page_message(str("Paging: Paging would cause too many active calls"));
        set_state(str("n"));
        cobj_terminate(cobj, 503, c_service_unavailable);
        return;
    }
    is = "2r";
    if (!ring_destinations(std::vector<int>(destinations.begin(), destinations.end()), 0, false)) {
        send_page_failure_mail(message);
        cobj_terminate(cobj, 486, c_busy);
    }
}
