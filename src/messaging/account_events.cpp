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

}  // namespace

void note_messaging_request(const str& line) { keep_recent(messaging_requests, line); }

void delete_button_profile(int profile) {
    if (profile <= 0) return;
    buttons.delete_rows(str("profile"), decimal(profile));
    button_lists.delete_row(profile);
}

