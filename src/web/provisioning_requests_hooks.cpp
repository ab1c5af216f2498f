// Provisioning files over HTTP stand-in: the 404 page; completed by the provisioning work.
#include "web/http_request.h"

void http_request::serve_pnp_file(const str& path, const str&, const std::map<str, str>&) {
    send_error_page(str("404 Not Found"), str("File not found"));
}
