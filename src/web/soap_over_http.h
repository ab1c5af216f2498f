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
// anything else gets no answer.
void handle_csta_over_ajax(http_request& r, request_values& v, const str& command);
