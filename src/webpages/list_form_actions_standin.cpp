// Stand-in for this group of form actions until it is built: claims no action.
#include "webpages/form_handler.h"

bool run_list_form_action(http_request&, const form_action_call&, bool&) { return false; }
