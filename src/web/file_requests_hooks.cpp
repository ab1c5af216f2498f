// File, download and phone requests stand-in: files of "tftp/" go to serve_disk_file, everything else goes on; completed by the SOAP, AJAX and files work.
#include "core/file.h"
#include "web/http_request.h"
#include "web/request_dispatch.h"

bool serve_provisioning_directory_file(http_request& r, request_values& v) {
    return is_safe_relative_path(v.path) && r.serve_disk_file(v.path, mime_type_of(v.path));
}

bool serve_recording_image(http_request&, request_values&) { return false; }
bool serve_letter_graph(http_request&, request_values&) { return false; }
bool serve_stored_subdirectory_file(http_request&, request_values&) { return false; }
bool handle_remote_form_action(http_request&, request_values&) { return false; }

bool handle_phone_request(http_request& r, request_values& v) {
    if (v.directory != "tftp") return false;
    return is_safe_relative_path(v.path) && r.serve_disk_file(v.path, str("application/octet-stream"));
}

bool serve_session_download(http_request&, request_values&) { return false; }
