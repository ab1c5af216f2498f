/*
 * Defines the hooks through which the web server calls upward, each built with a fallback lambda
 * where it has one, and passes form requests through one of them. Constant initialisation means
 * the hooks already exist before dynamic initialisers or start-up wiring can touch them.
 */
#include "web/upper_handlers.h"

#include "web/http_request.h"

constinit installed<void(http_request&, const str&, const str&)> page_template_expander(
    [](http_request& request, const str& text, const str&) { request.body += text; });
constinit installed<void(http_request&, const str&, const std::map<str, str>&)> form_request_handler(
    [](http_request& request, const str& page, const std::map<str, str>&) {
        // The second argument is where other callers pass the If-Modified-Since value; here none
        // is handed on.
        request.serve_file(page.empty() ? str("reg_index.htm") : page, str());
    });
constinit installed<bool(http_request&, request_values&)> soap_over_http_handler(
    [](http_request&, request_values&) { return false; });
constinit installed<void(http_request&, request_values&)> ajax_request_handler([](http_request&, request_values&) {});
constinit installed<bool(http_request&, const str&, const str&, const str&, str&, str&)> csta_request_handler(
    [](http_request&, const str&, const str&, const str&, str&, str&) { return false; });
constinit listeners<void(uint64_t)> csta_connection_closed_listeners;

// The forms are the page engine's: the server hands them on.
void http_request::handle_form(const str& page, const std::map<str, str>& fields) {
    form_request_handler(*this, page, fields);
}
