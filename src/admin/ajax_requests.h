// The "ajax.htm" requests of the web pages, the web client and the
// operator panel: the action table in its fixed order. The web server's
// dispatcher reaches it through ajax_request_handler (web/upper_handlers.h),
// which the frame installs.
//
// Caller holds main_mutex (the web connection's thread).
#pragma once

#include <vector>

#include "core/listeners.h"
#include "core/str.h"

class http_request;
struct request_values;

// An XML request of the web pages; may leave the request unanswered.
void handle_ajax_request(http_request& r, request_values& v);
// The "action" values handle_ajax_request answers, in its order.
std::vector<const char*> ajax_action_names();

// Action "csta": the CSTA commands of the web client and the operator panel,
// answered by CTI above the administration (cti/soap_over_http.h:
// handle_csta_over_ajax), installed by the frame. Default: no answer.
extern constinit installed<void(http_request& r, request_values& v, const str& command)> csta_over_ajax_handler;
