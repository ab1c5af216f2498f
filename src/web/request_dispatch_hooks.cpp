// Request dispatcher stand-in: a GET of a path below "tftp/" is answered from the disk, any other GET from the stored files (the empty path is "login.htm"), other methods with "503 Service Unavailable"; completed by the request dispatcher work.
#include "provisioning/file_names.h"
#include "web/form_decoding.h"
#include "web/http_request.h"

namespace {

str percent_decoded(const str& path) {
    str out;
    for (int i = 0; i < path.length(); i++) {
        unsigned c = path.at(i);
        if (c == '%' && i + 2 < path.length()) {
            out += (char)decode_hex_pair(path.at(i + 1), path.at(i + 2));
            i += 2;
        } else {
            out += (char)c;
        }
    }
    return out;
}

}  // namespace

void http_request::handle_request(const str& message) {
    str line = message.line(0);
    str target = line.word(1, ' ');
    if (line.word(0, ' ') != "GET") {
        send_error_page(str("503 Service Unavailable"), str("The web server is not available yet"));
        return;
    }
    int query = target.find("?");
    if (query >= 0) target = target.left(query);
    str path = percent_decoded(target).trim_left('/');
    if (path.empty()) path = str("login.htm");
    if (path.left(5) == "tftp/") {
        if (!is_safe_file_name(path) || !serve_disk_file(path, mime_type_of(path)))
            send_error_page(str("404 Not Found"), str("File ") + path + str(" not found"));
        return;
    }
    serve_file(path, get_if_modified_since(message));
}
