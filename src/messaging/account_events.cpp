#include "messaging/account_events.h"

#include "config/table.h"
#include "core/log.h"

std::vector<str> messaging_requests;

namespace {

// Nothing reads these in a running process yet: keep only the newest.
void keep_recent(std::vector<str>& v, const str& line) {
    if (v.size() >= 1024) v.erase(v.begin(), v.begin() + 512);
    v.push_back(line);
}

str decimal(int n) { return str::format("%d", n); }

void note(const char* what, int a, int b) { keep_recent(messaging_requests, str::format("%S %d %d", what, a, b)); }

}  // namespace

void note_messaging_request(const str& line) { keep_recent(messaging_requests, line); }

void delete_button_profile(int profile) {
    if (profile <= 0) return;
    buttons.delete_rows(str("profile"), decimal(profile));
    button_lists.delete_row(profile);
}

void refresh_button_states(int account) { note("refresh_button_states", account, 0); }

void send_feature_event_notify(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) {
    keep_recent(messaging_requests, str::format("send_feature_event_notify %d %d%d%d%d %d", account, (int)dnd, (int)cfa,
                                             (int)cfb, (int)cfn, registration));
}

void update_mwi(int account, int registration) { note("update_mwi", account, registration); }

void send_extension_status_email(int account) { note("send_extension_status_email", account, 0); }

void notify_account_watchers(int account, int registration) {
    note("notify_account_watchers", account, registration);
    // Logged too, so the order against the other publications of a call
    // state (CSTA, web, TAPI) can be followed in one place.
    if (log_enabled(LOG_APP, 9)) write_log(LOG_APP, 9, messaging_requests.back(), str::null);
}

void answer_dialog_list_subscribe(int subscriber, int registration) {
    note("answer_dialog_list_subscribe", subscriber, registration);
}

void answer_presence_list_subscribe(int subscriber, int registration) {
    note("answer_presence_list_subscribe", subscriber, registration);
}

void push_button_config(int registration) { note("push_button_config", registration, 0); }
