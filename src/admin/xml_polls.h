// The two long polls of the web pages' XML interface: the list of current
// calls once the call state has changed ("call_list") and the next instant
// message to the user ("wait_for_im"). Both answer "ResultSet" documents
// with every inserted value escaped.
//
// Locking: called with main_mutex held; the waits give it up while they
// wait (admin/state_changes.h, admin/call_state_change.h) and take it back
// before the answer is built, so the list shows the calls of that moment.
#pragma once

#include "core/str.h"

// Waits for a call-state version other than token (at once when token is
// not the current one; then 1 to 1.5 s more), then answers "<Token>" with
// the version and the current calls. Only an administrator (rights 0)
// without domain_flag "true" sees every domain's calls ("reg_calls.htm");
// everybody else sees the calls of the session's domain ("dom_calls.htm").
str call_list_answer(const str& domain_flag, const str& domain, const str& token, int rights);
// The same answer without waiting (when no more requests may be held).
str call_list_answer_now(const str& domain_flag, const str& domain, int rights);

// Waits for the next instant message to the account (ajax_poll_wait_ms,
// then 1 to 1.5 s more; the later of two messages within that time wins)
// and answers it, an empty "IM" element when none came (also when a newer
// poll of the same session ended this one).
str im_answer(const str& domain, int account, const str& session_id = str());
// The answer document around one "IM" element holding the message.
str im_result_set(const str& message);
