// The option-list commands of the forms (time zones, dial plans, ring
// melodies, prompts, domains, music on hold, languages, service flags,
// conference rooms, certificates, plug-and-play parameters, the access list
// and the account export) and the address-book and current-calls lists.
//
// Caller holds main_mutex (the evaluator's caller).
#pragma once

#include <string_view>

#include "core/str.h"

class http_request;
class http_session;

// -1 when name is not one of these commands, else 0 (output appended to
// request.body).
int run_option_list_command(http_request& request, http_session& session, const str& command, std::string_view name,
                            const str& page);
