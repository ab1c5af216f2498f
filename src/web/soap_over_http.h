// SOAP requests over HTTP and the CSTA commands of the web client's AJAX
// channel, both handed to the SOAP interface (cti/soap_api.h).
//
// The SOAP branch itself (handle_soap_over_http) is declared with the
// other branches in request_dispatch.h. Caller holds main_mutex.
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
