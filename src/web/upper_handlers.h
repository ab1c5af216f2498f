// What the web server hands to the subsystems above it: the pages, the
// "ajax.htm" answers, SOAP and the CSTA requests of a connection are
// answered by the administration, the page engine and CTI, which stand
// above the server. The process frame installs them at start-up
// (frame/wiring.cpp); until then each has the default written at it, as
// with nothing above the server.
//
// Called on the connection's thread with main_mutex held.
#pragma once

#include <cstdint>
#include <map>

#include "core/listeners.h"
#include "core/str.h"

class http_request;
struct request_values;

// Expands a stored page, script or export into request.body (the page
// engine's expand_page_template, webpages/page_template.h); it may set
// request.status. Default: the text as stored.
extern constinit installed<void(http_request& request, const str& text, const str& page)> page_template_expander;

// The form action or page request of a page with its fields
// (http_request::handle_form; the page engine's handle_form,
// webpages/form_handler.h). Default: no action, the page served
// ("reg_index.htm" for an empty name).
extern constinit installed<void(http_request& request, const str& page, const std::map<str, str>& fields)>
    form_request_handler;

// A SOAP request over HTTP (cti/soap_over_http.h: handle_soap_over_http):
// true when answered. Default: false, and the request goes on as a page
// request.
extern constinit installed<bool(http_request& r, request_values& v)> soap_over_http_handler;

// An XML request of the web pages, "ajax.htm" (admin/ajax_requests.h:
// handle_ajax_request); it may leave the request unanswered. Default: no
// answer (the connection closes as after any request left unanswered).
extern constinit installed<void(http_request& r, request_values& v)> ajax_request_handler;

// One request element of a CSTA connection (cti/csta_handlers.h:
// csta_handle_request), by its element name (prefix stripped) and the raw
// content of the element. It leaves the framed answer in answer and a
// frame to send after it in follow_up (both may be empty) and returns true
// when a handler ran, so that the events it caused on the connection's own
// monitors go out before the answer; false for a refused or unknown
// request. Default: false, nothing answered.
extern constinit installed<bool(http_request& connection, const str& header, const str& name, const str& content,
                                str& answer, str& follow_up)>
    csta_request_handler;

// A CSTA connection ends (its key): the sessions started on it end with
// their monitors, as nothing can reach them any more.
extern constinit listeners<void(uint64_t connection_key)> csta_connection_closed_listeners;
