// Request dispatcher stand-in: every request is answered "503 Service Unavailable"; completed by the request dispatcher work.
#include "web/http_request.h"

void http_request::handle_request(const str&) {
    send_error_page(str("503 Service Unavailable"), str("The web server is not available yet"));
}
