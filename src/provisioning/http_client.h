// The HTTP client: call records, calling-card and IVR posts, event and
// mailbox posts, agent-group reports and the remote configuration download.
// Any thread queues a job (HTTP, HTTPS or a plain text over TCP); one client
// thread (run_web_client) works through the queue one exchange at a time
// over a fresh connection; the outcome comes back as one call of the job's
// web_callback on the http_thread_queue worker with main_mutex held.
//
// Locking: the queue and the finished responses are guarded by the client's
// own lock, a leaf lock held only to move a job in or out, so a job may be
// queued with or without main_mutex. The client thread never holds
// main_mutex: name resolution, connect, TLS and waits run with no lock held.
#pragma once

#include <string>

#include "core/str.h"

// Outcome of a job: the context, address and path given, the status (0 when
// no response arrived), the body (chunk framing removed) and the trimmed
// Content-Type. Runs on the http_thread_queue worker with main_mutex held.
typedef void (*web_callback)(const str& context, const str& address, const str& path, int status,
                             const str& body, const str& content_type);

// Bounds of one exchange: what a server may make the client hold.
constexpr size_t web_response_limit = 16 * 1024 * 1024;
constexpr size_t web_queue_limit = 10000;

// "http://" or "https://" (in any case) sets the scheme (lower case) and splits the rest into
// the address ("host:port"; ":80" or ":443" added when no port is given)
// and the path ("/" when none). Other URLs, and URLs holding a byte at or
// below 0x20, leave address and path empty; the scheme is then untouched.
void parse_http_url(const str& url, str& scheme, str& address, str& path);

// Queues a job: HTTPS when the scheme is "https", HTTP otherwise. An empty
// address logs "HTTP address is empty" and the handler is never called.
// The headers are lines ending in CR LF, sent verbatim.
void http_client_request(const str& context, const str& scheme, const str& address, const str& path,
                         const str& method, const str& body, const str& headers, web_callback handler);
// A raw text over TCP: connect, send it whole, close. The handler gets 200
// when the text left whole, 0 when the connect or the send failed. An empty
// address logs "Plain address is empty" and the handler is never called.
void plain_client_request(const str& context, const str& address, const str& text, web_callback handler);
// A GET with "Accept: */*".
void http_client_get(const str& context, const str& scheme, const str& address, const str& path,
                     web_callback handler);
// A GET of a URL; one that gives no address logs "HTTP client: Cannot
// resolve URL %s" and queues nothing.
void http_get_url(const str& context, const str& url, web_callback handler);

// The client thread's body; never returns.
void run_web_client();

// Jobs waiting, and finished responses not yet delivered (status dump).
int web_requests_size();
int web_responses_size();
// The same as web_requests_size, for the callers' tests.
int http_client_pending();

// The request text of an HTTP or HTTPS job.
str build_web_request_text(const str& address, const str& path, const str& method, const str& body,
                           const str& headers);

// Cuts one response from the bytes received so far (closed: the peer has
// closed). True when a whole response is present: header receives the
// header block, body the body, and buffer keeps what follows the response.
// A response the client refuses (a chunk size or Content-Length that is
// not a number it can hold, or over web_response_limit) is also "whole",
// with malformed set, so the caller ends the exchange.
bool parse_web_response(std::string& buffer, bool closed, std::string& header, std::string& body,
                        bool& malformed);
bool parse_web_response(str& buffer, bool closed, str& header, str& body);
// The status of a header block: the second word of its first line, 0 when
// missing or not a number.
int web_response_status(const std::string& header);
// A header's value, trimmed (also by its compact name when given); empty
// when absent.
std::string web_header_value(const std::string& header, const char* name, const char* compact);
