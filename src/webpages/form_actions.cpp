#include "webpages/form_handler.h"

bool run_form_action(http_request& request, const form_action_call& call) {
    using group = bool (*)(http_request&, const form_action_call&, bool&);
    static const group groups[] = {run_account_form_action, run_list_form_action,    run_trunk_form_action,
                                   run_dial_plan_form_action, run_profile_form_action, run_system_form_action};
    for (group g : groups) {
        bool answered = false;
        if (g(request, call, answered)) return answered;
    }
    record_unbuilt_form_action(call);
    return false;
}
