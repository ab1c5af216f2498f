// The page commands of the dial-plan editor and of the call logs:
// dial_plan_show, dial_plan_txt, missed, allcalls, pac_missed, pac_allcalls.
//
// Caller holds main_mutex; the call-log commands give it up for 5 ms per
// record they examine.
#pragma once

#include <string_view>

#include "core/str.h"

class http_request;
class http_session;

// Runs the command when name is one of the six: its result (0), else -1.
int run_dial_plan_list_command(http_request& request, http_session& session, const str& command,
                               std::string_view name, const str& page);
// Whether name is one of them (the evaluator's lookup of command families).
bool is_dial_plan_list_command(std::string_view name);
