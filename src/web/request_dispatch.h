// The request dispatcher (http_request::handle_request): the values every
// branch reads, computed once per request, and the branches, each in the
// file named for it.
//
// Caller holds main_mutex.
#pragma once

#include <map>
#include <vector>

#include "core/ip.h"
#include "core/str.h"

class http_request;

struct request_values {
    str message;            // the whole request as received
    str header;             // its header, the blank line included
    str content_type;       // "Content-Type" up to ';', trimmed, lower case
    str content_type_raw;   // the untouched value (carries the boundary)
    str first_word;         // the first word of the request line up to '/'
    str cookie_value;       // "session" of "Cookie", unquoted
    str session_id;         // its first blank-separated word
    str method, raw_uri;    // the first two words of the request line
    str page_name;          // the raw URI without one leading '/'
    str path;               // the page name up to '?' or '&'
    str directory;          // the path up to its first '/'
    str user_agent;
    str cookie_header;      // the whole "Cookie" value
    std::map<str, str> parameters;   // query, then url-encoded body fields
};

// The values of a complete request; the parameters are left empty (they
// are filled by fill_request_parameters at their step).
request_values read_request_values(const str& message);

// Why a request without a form token must not act, or empty: the browser
// says (Sec-Fetch-Site, else Origin or Referer naming another host) that
// another site's page made it. A request naming no origin passes.
str cross_site_reason(const request_values& v);
// The query of the page name, then for a POST with a url-encoded body its
// fields over them.
void fill_request_parameters(request_values& v);

// is_loopback_address: core/ip.h.
// The host of a "Host" value without its port: the text up to the first
// ':', or a bracketed IPv6 address with its brackets.
str host_without_port(const str& host);
// False when the text holds control bytes (below blank, or DEL).
bool is_printable_text(const str& text);

// --- branches (each in the file named for it) ----------------------------
// SOAP over HTTP and the "ajax.htm" requests are answered above the server
// (CTI and the administration), through upper_handlers.h.

// Files before any session handling: the provisioning directory, the
// recordings, bar graphs and stored files in subdirectories; true when
// answered (file_requests.cpp, as the four below).
bool serve_provisioning_directory_file(http_request& r, request_values& v);
bool serve_recording_image(http_request& r, request_values& v);
bool serve_bar_graph(http_request& r, request_values& v);
bool serve_stored_subdirectory_file(http_request& r, request_values& v);
// "post.htm" without session.
bool handle_remote_form_action(http_request& r, request_values& v);
// A telephone's upload or download without session (directory "tftp" or
// a provisioning User-Agent); false when it is none.
bool handle_phone_request(http_request& r, request_values& v);
// The downloads of a session (messages, prompts, archives, graphs).
bool serve_session_download(http_request& r, request_values& v);
// Click-to-dial pages and one-shot Basic requests: true when answered
// (click_to_dial_page.cpp).
bool handle_click_to_dial_page(http_request& r, request_values& v);
bool handle_one_shot_basic_request(http_request& r, request_values& v);
