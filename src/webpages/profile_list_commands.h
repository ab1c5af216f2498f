// The list commands of the button-profile, mailbox, call-history, agent
// queue and account pages, and the small commands (domain name, packet
// counters, do-not-disturb text, address-cache reset).
//
// Caller holds main_mutex (the page evaluator's thread).
#pragma once

#include <string_view>
#include <vector>

#include "core/str.h"

class http_request;
class http_session;

// Prints the command's output into request.body and returns true when name
// is one of these commands; false leaves the name to the other lists.
bool run_profile_list_command(http_request& request, http_session& session, const str& command,
                              std::string_view name, const str& page);

// The option entries of the key-type select from the words of a
// button_show (three_parts: "value item extra") or button_user ("value
// item") line from word 2 on; the visible text translated for dictionary
// page word 1.
std::vector<str> button_type_options(http_request& request, const str& command, bool three_parts);
