// File, download and phone requests stand-in: files below "tftp/" come from the disk (a phone's missing or unsafe file gets the 404 page), everything else goes on; completed by the SOAP, AJAX and files work.
#include "provisioning/file_names.h"
#include "web/http_request.h"
#include "web/request_dispatch.h"

bool serve_provisioning_directory_file(http_request& r, request_values& v) {
    return is_safe_file_name(v.path) && r.serve_disk_file(v.path, mime_type_of(v.path));
}

bool serve_recording_image(http_request&, request_values&) { return false; }
bool serve_letter_graph(http_request&, request_values&) { return false; }
bool serve_stored_subdirectory_file(http_request&, request_values&) { return false; }
bool handle_remote_form_action(http_request&, request_values&) { return false; }

bool handle_phone_request(http_request& r, request_values& v) {
    if (v.directory != "tftp") return false;
    if (!is_safe_file_name(v.path) || !r.serve_disk_file(v.path, mime_type_of(v.path)))
        r.send_error_page(str("404 Not Found"), str("File ") + v.path + str(" not found"));
    return true;
}

bool serve_session_download(http_request&, request_values&) { return false; }
