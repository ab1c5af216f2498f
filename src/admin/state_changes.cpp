#include "admin/state_changes.h"

#include "admin/ajax_answers.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/xml.h"

std::vector<str> admin_requests;

namespace {

// Nothing reads these in a running process yet: keep only the newest.
void keep_recent(std::vector<str>& v, const str& line) {
    if (v.size() >= 1024) v.erase(v.begin(), v.begin() + 512);
    v.push_back(line);
}

}  // namespace

str extension_state_xml(int account, const str& column) {
    static const char* const items[] = {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"};
    bool known = false;
    for (const char* item : items) known = known || column == item;
    if (!known || !is_extension(account)) return str();
    return str::format("<extension><id>%d</id><name>%s</name></extension>", account,
                       xml_escape(get_user_name(account)));
}

void post_state_change(int account, int domain, const str& content, const str& kind) {
    if (setting_is_true(s_web_console_disabled)) return;
    keep_recent(admin_requests, str::format("post_state_change %d %d %s %s", account, domain, kind, content));
    // Logged too, so the order against the other publications of a call
    // state (watchers, CSTA, TAPI) can be followed in one place.
    if (log_enabled(LOG_APP, 9)) write_log(LOG_APP, 9, admin_requests.back(), str::null);
    wake_state_change_polls(account);
}
