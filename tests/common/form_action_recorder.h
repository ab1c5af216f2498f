// Records the form actions the handler picks instead of running them, for
// the tests of the handler's chain, rights and token checks. Installed for
// the recorder's lifetime.
#pragma once

#include <vector>

#include "webpages/form_handler.h"

struct handled_form {
    str page;
    form_fields fields;
    str action;
    int session_domain = 0;
};

inline std::vector<handled_form> handled_forms;

struct form_action_recorder {
    form_action_recorder() {
        handled_forms.clear();
        form_action_override = [](http_request&, const form_action_call& call) {
            handled_forms.push_back(handled_form{call.page, call.form, str(call.key), call.session_domain});
            return false;
        };
    }
    ~form_action_recorder() { form_action_override = nullptr; }
    form_action_recorder(const form_action_recorder&) = delete;
    form_action_recorder& operator=(const form_action_recorder&) = delete;
};
