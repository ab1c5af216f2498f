// The handlers of the SOAP requests that the dispatcher hands on to other
// parts of the exchange (call referral, extension parameters, credit,
// agents, administration of domains, accounts, paging groups, trunks and
// dial plans, and the CSTA requests carried in SOAP).
//
// Answer handlers take the content of their request element and return the
// whole answer envelope; the CSTA handlers fill status, reason and answer.
//
// Locking: called with main_mutex held.
#pragma once

#include <vector>

#include "core/str.h"

class http_session;

str soap_api_refer_call(const str& content);
str soap_api_set_extension_parameter(const str& content);
str soap_api_reset_extension_parameter(const str& content);
str soap_api_create_extension(const str& content);
str soap_api_delete_extension(const str& content);
str soap_api_create_paging(const str& content);
str soap_api_delete_paging(const str& content);
str soap_api_create_dialplan(const str& content);
str soap_api_delete_dialplan(const str& content);
str soap_api_create_trunk(const str& content);
str soap_api_delete_trunk(http_session& session, const str& content);
str soap_api_add_credit(const str& content);
str soap_api_agent_login(const str& content);
str soap_api_agent_logout(const str& content);
str soap_api_create_domain(const str& content);

// The CSTA requests carried in SOAP. only_account: the one account a
// user's session may act on (its device, and a call with a leg of it), or
// csta_soap_any_account for the administrator and trusted senders.
constexpr int csta_soap_any_account = -1;
void csta_soap_make_call(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_clear_call(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_directed_pickup(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_transfer_call(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_get_dnd(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_set_dnd(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_get_forwarding(const str& content, int only_account, int& status, str& reason, str& answer);
void csta_soap_set_forwarding(const str& content, int only_account, int& status, str& reason, str& answer);
