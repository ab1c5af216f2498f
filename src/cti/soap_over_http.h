// SOAP requests over HTTP and the CSTA commands of the web client's AJAX
// channel, both handed to the SOAP interface (cti/soap_api.h). The web
// server reaches them through what the frame installs: its dispatcher's
// soap_over_http_handler (web/upper_handlers.h) and the "csta" action's
// csta_over_ajax_handler (admin/ajax_requests.h).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class http_request;
struct request_values;

// Action "csta" of "ajax.htm": MakeCall, ClearCall and DirectedPickup with
// a body are answered by the SOAP interface with the request's session;
// AnswerCall, HoldCall, RetrieveCall, ClearConnection,
// SingleStepTransferCall, DeflectCall and ConsultationCall with a CSTA
// document of that name (the operator panel's and the attendant console's
// buttons) by the handlers of a CSTA connection,
// acting for the session's own account and refused for another site's
// page; anything else gets no answer.
void handle_csta_over_ajax(http_request& r, request_values& v, const str& command);
// A SOAP request over HTTP (the dispatcher's branch for a "text/xml" or
// "application/xml" body): true when answered.
bool handle_soap_over_http(http_request& r, request_values& v);
