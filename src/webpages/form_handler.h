// The form handler: finds the action a form asks for by the names of its
// fields (an ordered chain of which the first match runs, then a tail of
// which every match runs), checks the session's rights and serves the page.
//
// Caller holds main_mutex (the web connection's thread).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

class http_request;
class http_session;

using form_fields = std::map<str, str>;

// Performs the form action or page request of the page with the fields
// (logs "Form %s with %d fields", level 6): the actions the fields ask for
// with the session's rights, then the page ("reg_index.htm" for an empty
// name). The web server's http_request::handle_form reaches it through
// form_request_handler (web/upper_handlers.h), installed by the frame.
void handle_form(http_request& request, const str& page_name, const std::map<str, str>& fields);

// A non-empty value under key, or else under key followed by ".x" (an image
// button).
bool has_form_action(const form_fields& form, const char* key);
// A non-empty value under key; the ".x" form is not accepted.
bool has_form_field(const form_fields& form, const char* key);
// The value under key; empty when the form has none.
str form_value(const form_fields& form, const char* key);

// The rights to edit accounts, dial plans and trunks: an administrator, or
// a domain administrator while the setting (ac_dom_admin, dp_dom_admin,
// trunk_dom_admin) is not "false".
bool may_edit_accounts(const http_request& request);
bool may_edit_dial_plans(const http_request& request);
bool may_edit_trunks(const http_request& request);

// The keys of the chain, then of the tail, as the handler tests them.
std::vector<const char*> form_action_keys();

// The row ids of the selection fields, in the form's name order: fields
// whose name's second word (words split at runs of "_") begins with a
// digit; id 0 is skipped.
std::vector<int> selected_row_ids(const form_fields& form);

// What one matched action is handed.
struct form_action_call {
    const char* key;          // the action key as the tables write it
    const str& page;          // the requested page name
    const form_fields& form;  // the fields, "********" values left out
    int session_domain;       // page variable "domain" as the request began
};

// Runs one matched action: each group of actions below is asked in turn.
// An action that answers the request itself returns true: no page follows.
bool run_form_action(http_request& request, const form_action_call& call);

// The groups of actions. Each returns true when call.key is one of its own
// and then sets answered when it answered the request itself.
// Domains, accounts, selected accounts, CSV import and the small forms.
bool run_account_form_action(http_request& request, const form_action_call& call, bool& answered);
// Address books and current calls.
bool run_list_form_action(http_request& request, const form_action_call& call, bool& answered);
// Trunks and their rates.
bool run_trunk_form_action(http_request& request, const form_action_call& call, bool& answered);
// Dial plans.
bool run_dial_plan_form_action(http_request& request, const form_action_call& call, bool& answered);
// Button profiles, messages, conferences and call records.
bool run_profile_form_action(http_request& request, const form_action_call& call, bool& answered);
// Configuration, host commands, certificates, the access list, edited
// pages and translations, music on hold and the settings form.
bool run_system_form_action(http_request& request, const form_action_call& call, bool& answered);

// Null in the exchange. A test that checks which actions the handler picks
// puts a function here: it is called in place of the actions.
extern bool (*form_action_override)(http_request& request, const form_action_call& call);
