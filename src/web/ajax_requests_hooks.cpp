// AJAX requests stand-in: no answer (the connection then closes); completed by the SOAP, AJAX and files work.
#include "web/request_dispatch.h"

void handle_ajax_request(http_request&, request_values&) {}
