// SOAP and CSTA over HTTP stand-in: every such request goes on with the later steps; completed by the SOAP, AJAX and files work.
#include "web/request_dispatch.h"

bool handle_soap_over_http(http_request&, request_values&) { return false; }
