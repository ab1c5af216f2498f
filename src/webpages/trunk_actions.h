// The trunk actions of the domain pages that other code and the tests call
// by name: the trunk text form and the actions on selected trunks. The
// form keys themselves are claimed by run_trunk_form_action
// (trunk_form_actions.cpp).
//
// Locking: caller holds main_mutex (web connection thread).
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "core/str.h"

class http_request;
class http_session;

// "savetrunk": imports the field "text" into the trunk of field "trunk"
// when that trunk exists and belongs to the session's domain (page variable
// "domain"), else the web line "Could not save trunk because it affects
// another domain" (level 2) and nothing changes. A text longer than
// trunk_text_limit is refused with a log line. administrator: accepted, not
// used (the domain check applies to every session).
void save_trunk_text_form(http_session& session, const std::map<str, str>& form, bool administrator);
constexpr int trunk_text_limit = 65536;

// The actions on the trunks selected in the trunk list. Ids that name no
// trunk are skipped, and so are other domains' trunks unless the session is
// an administrator's (rights 0).
void delete_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids);
void disable_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids);
void enable_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids);

// The trunk list commands of the pages: trunk_list, load_trunk, load_rates,
// trunk_txt. -1 for any other name (run_list_command goes on).
int run_trunk_list_command(http_request& request, http_session& session, const str& command, std::string_view name,
                           const str& page);
