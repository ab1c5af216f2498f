// Stand-in for the page and file servers: a stored file is sent uncached as it is, files on disk are never found; completed by the stored-file work.
#include "web/http_request.h"
#include "web/web_pages.h"

bool http_request::serve_file(const str& name, const str&) {
    str text = web_pages::get_file_text(name);
    if (text.empty()) {
        send_error_page(str("404 Not Found"), str("File ") + name + str(" not found"));
        return false;
    }
    body = text;
    send_uncached(mime_type_of(name));
    return true;
}

bool http_request::serve_disk_file(const str&, const str&) { return false; }

str get_if_modified_since(const str& header) { return get_header_field(header, str("If-Modified-Since"), ':', str(" \t")); }
