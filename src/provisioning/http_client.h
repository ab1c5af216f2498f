// Outgoing HTTP requests of the call-control half (call records, calling
// cards): the URL split, and one request queued for the HTTP client worker.
// A least form until the HTTP client is built (see http_client_hooks.cpp).
//
// http_client_request may be called from any thread; the completion runs on
// the http_thread_queue worker with main_mutex held.
#pragma once

#include "core/str.h"

// Completion of a request: the context given, the request line texts, the
// status (0 when no answer was read), the answer body and a further text.
typedef void (*web_callback)(const str& context, const str& request, int status, const str& body,
                             const str& extra);

// "http://" and "https://" URLs (scheme compared in any case): the scheme in
// lower case, "host:port" (":80" or ":443" added) and the path ("/" when
// none); anything else gives three empty parts.
void parse_http_url(const str& url, str& scheme, str& address, str& path);

// Queues the request and wakes the worker; "HTTP address is empty" is
// logged and nothing queued for an empty address.
void http_client_request(const str& context, const str& scheme, const str& address, const str& path,
                         const str& method, const str& body, const str& extra_headers, web_callback completion);

// Queues a plain TCP exchange: the worker connects to the address ("host:port"),
// sends the text whole and closes, reading nothing; the completion then gets
// status 200 and the fixed answer "Plain 200 Ok\r\n" as its further text,
// whatever happened on the wire (a connection or send that failed is logged
// by the worker). "Plain address is empty" is logged and nothing queued for
// an empty address.
void plain_client_request(const str& context, const str& address, const str& text, web_callback completion);

// Requests queued and not yet sent (for the status dump and tests).
int http_client_pending();
