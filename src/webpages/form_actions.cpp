#include "core/log.h"
#include "webpages/form_handler.h"

bool (*form_action_override)(http_request&, const form_action_call&) = nullptr;

bool run_form_action(http_request& request, const form_action_call& call) {
    if (form_action_override) return form_action_override(request, call);
    using group = bool (*)(http_request&, const form_action_call&, bool&);
    static const group groups[] = {run_account_form_action, run_list_form_action,    run_trunk_form_action,
                                   run_dial_plan_form_action, run_profile_form_action, run_system_form_action};
    for (group g : groups) {
        bool answered = false;
        if (g(request, call, answered)) return answered;
    }
    // Every key of the handler's tables belongs to a group: this is a fault
    // of the tables, said once per request.
    write_log(LOG_WEB, 1, str::format("Form action %s on %s has no handler", str(call.key), call.page), str::null);
    return false;
}
