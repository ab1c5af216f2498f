// Stand-in for the form actions that are not built yet: records the action with its page and fields.
#include "core/log.h"
#include "webpages/form_handler.h"

std::vector<handled_form> handled_forms;

void record_unbuilt_form_action(const form_action_call& call) {
    if (handled_forms.size() >= 1000) handled_forms.erase(handled_forms.begin());
    handled_forms.push_back(handled_form{call.page, call.form, str(call.key), call.session_domain});
    if (log_enabled(LOG_WEB, 5))
        write_log(LOG_WEB, 5, str::format("Form action %s on %s (not built yet)", str(call.key), call.page), str::null);
}
