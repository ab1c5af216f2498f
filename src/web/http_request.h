// One accepted web connection (HTTP, HTTPS, CSTA XML over TCP or LDAP) and
// the state of its current request.
//
// on_input decides once which protocol the peer speaks (web/http_framing.h),
// cuts complete messages from the received bytes and hands each to its
// handler: HTTP requests to handle_request, CSTA request elements to CTI
// above the server (csta_request_handler, upper_handlers.h), LDAP bytes to
// ldap_handle_input. On the
// HTTPS port every byte passes through the connection's TLS endpoint first.
// The response writers build each answer as one text and queue it with
// send.
//
// Every connection has a key, a number never reused, registered while the
// connection lives. Other threads reach the connection only through it:
// post_to_connection queues a message that the connection's own thread
// then sends through send (and so through its TLS endpoint, behind what is
// already pending), and a message for a key that has gone is dropped.
//
// Threads and locks: the object belongs to its connection thread, which
// calls on_input and the writers with main_mutex held. send and on_input
// release main_mutex around the TLS work, slowdown around its sleep; the
// TLS endpoint is only used by the owning thread. A plain HTTP
// connection's stored files are answered without main_mutex
// (on_input_without_main_mutex): then the writers run without it, which
// they may on a connection without TLS. The key registry and the posted
// messages are guarded by connections_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/tcp.h"
#include "core/time.h"
#include "security/tls.h"

struct web_listener;
class http_session;

// The most unsent output a connection holds: beyond it a posted message is
// dropped and the connection's own output closes the connection.
constexpr int64_t max_pending_output = 1 << 20;

class http_request {
public:
    // Accepts the pending connection of the listener's socket.
    explicit http_request(const web_listener& listener);
    // A connection without a socket: what send queues collects in
    // detached_output (tests, fuzzing).
    http_request(int start_protocol, bool tls);
    ~http_request();
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;

    // The web session of the current request, kept by its id: the session
    // may expire whenever main_mutex is released (TLS sends, pauses), so it
    // is looked up again each time (current_session) and a session gone
    // meanwhile counts as none.
    str session_id;
    str input;                         // received bytes (plaintext) not yet consumed
    str version;                       // starts every status line ("HTTP/1.1")
    unsigned skip_depth = 0;           // failed template conditions being expanded
    unsigned status = 200;             // status chosen by the page expansion
    bool close_after_send = false;     // close once the output is written
    bool output_overflow = false;      // closed for unsent output: nothing more is queued
    bool tls_on = false;
    int protocol = 0;                  // 0 undecided, 1 HTTP, 2 CSTA XML, 3 LDAP
    unsigned input_limit = 0x100000;   // largest input the connection may hold
    tls endpoint;
    TCP socket;
    int file = -1;                     // a disk file being streamed, -1 none
    str body;                          // response body built by the page expansion
    unsigned ldap_user = 0;            // account bound by an LDAP bind
    str csta_session;                  // the CSTA application session of this connection
    str detached_output;               // what send queued while there is no socket
    ip_address peer;                   // the remote address (empty without a socket)
    unsigned answers_queued = 0;       // non-empty texts given to send, ever
    // Set by a wrong login password for the request being handled: its
    // answer is no success of the peer, so the failure the dispatcher
    // counted stays in the IP access list.
    bool login_failed = false;

    // The peer's address text for log lines ("1.2.3.4:5678").
    str peer_text() const;
    uint64_t key() const { return connection_key; }

    // Takes the received bytes (never empty). Caller holds main_mutex.
    void on_input(const str& bytes);
    // Answers, without main_mutex, the complete requests at the front of
    // the received bytes of a plain HTTP connection that need nothing of
    // a session: GETs of a stored file in a subdirectory and of "x.cgi"
    // (the dispatcher's own answers, its IP access list reports and log
    // lines). Takes those requests out of bytes; true when nothing is
    // left, else what is left goes to on_input. Caller does not hold
    // main_mutex (it is taken for the table lookup of an edited copy).
    bool on_input_without_main_mutex(str& bytes);
    // Queues a text for the peer (through TLS with tls_on). Caller holds
    // main_mutex; it is released around the TLS work.
    void send(const str& text);
    // Releases main_mutex for that many seconds.
    void slowdown(int seconds);
    // The session named by session_id; null when there is none (any more).
    // Caller holds main_mutex.
    http_session* current_session() const;

    // Authenticates a request outside a web session: by the connection's
    // client certificate, else by the Basic credentials of authorization
    // against the account's web password or its domain's changed
    // provisioning password. user and domain are filled in as far as they
    // were found, also on failure. Every failure but an empty account name
    // in a found domain pauses 5 seconds (slowdown). Caller holds main_mutex.
    bool authenticate(const str& header, const str& authorization, int& user, int& domain);

    // The next up to 30000 bytes of file; empty at its end (file closed).
    str next_file_chunk();
    void close_file();

    // --- response writers (http_writers.cpp) ------------------------------
    void send_uncached(const str& content_type);
    void send_content(const str& content, const str& content_type, const str& last_modified, bool keep_alive);
    void send_status(int code, const str& reason, const str& content_type, const str& content);
    void send_error_page(const str& status_text, const str& message);
    void send_basic_challenge(const str& realm);
    void send_redirect(const str& location, const str& session_id);

    // --- file servers (page_serving) -------------------------------------
    // Answers with the stored file of that name (pages expanded, static files
    // cached by the If-Modified-Since value); false after the 404 page when
    // there is no such file.
    bool serve_file(const str& name, const str& if_modified_since);
    // Sends the header of a file on disk and leaves its body to the
    // connection thread; false, sending nothing, when it cannot be opened.
    bool serve_disk_file(const str& path, const str& content_type);

    // Handles one complete HTTP request (the request dispatcher,
    // request_dispatch.cpp). A request it leaves unanswered closes the
    // connection.
    void handle_request(const str& message);
    // Answers a telephone's provisioning file request (path below
    // "provisioning/" or "prov/"); provisioning_requests.cpp.
    void serve_pnp_file(const str& path, const str& message, const std::map<str, str>& parameters);
    // Performs the form action or page request of the page with the fields
    // (the page engine above the server, through form_request_handler of
    // upper_handlers.h).
    void handle_form(const str& page, const std::map<str, str>& fields);

    // --- for the connection thread --------------------------------------
    // While a message has begun to arrive: the milliseconds left until it
    // must be complete (its header 30 s after its first byte, its body at
    // 500 bytes a second or more on top), 0 when overdue. -1 when no
    // message is pending: then only the idle time applies. With TLS the
    // clock runs from the first received byte (handshake included) until a
    // message is complete. Undecided plain bytes only wait for the idle
    // time.
    int message_deadline_ms(rtimestamp now) const;
    // The eventfd that post_to_connection signals; -1 without a socket.
    int wake_descriptor() const { return wake_fd; }
    // Sends what other threads posted. Caller holds main_mutex.
    void send_posted();
    // The connection's end, told before it is deleted: the CSTA sessions
    // started on it end with their monitors (nothing can reach them any
    // more). Caller holds main_mutex.
    void connection_closed();

private:
    void on_http_input();
    void on_csta_input();
    // Version and close rules of the request line and "Connection"; false
    // after the request was refused with 400.
    bool read_version_and_close(const str& message);
    void refuse(const char* status_text, const char* message, const char* log_text);
    // One request of on_input_without_main_mutex: false, having done
    // nothing, when it is not one of those (request_dispatch.cpp).
    bool handle_request_without_main_mutex(const str& message);
    void handle_csta_document(const str& header, str xml);
    void handle_csta_element(const str& header, const str& element);
    void queue_output(const str& bytes);
    // send_posted without emptying the wake descriptor.
    void send_posted_now();
    void note_message_progress(rtimestamp arrival, bool handled);

    uint64_t connection_key = 0;
    int wake_fd = -1;
    bool csta_framed = true;       // CSTA with 8-byte frame headers (else bare XML)
    str posted;                    // messages of other threads, not yet sent
    rtimestamp message_start;      // first byte of the message being received; 0 none
    int pending_header = -1;       // its header length once complete
    int pending_body = 0;          // its announced body length
    unsigned messages_handled = 0; // complete messages handed to their handlers
    friend bool post_to_connection(uint64_t key, const str& message);
};

// Queues a message (a ready CSTA frame) for the connection of that key and
// wakes its thread. False, with a log line, when the connection has gone.
// Caller holds main_mutex.
bool post_to_connection(uint64_t key, const str& message);
// How slowdown sleeps, called with main_mutex released (tests put their
// own sleeper here); the default is sleep().
extern void (*slowdown_sleeper)(int seconds);

// Number of connections registered (open).
int web_connection_count();

// "Tue, 06 Nov 2012 00:00:00 GMT" for offset 0 or below (the time of day is
// always midnight), "Tue, 06-Nov-2012 08:49:37 GMT" for a positive offset
// in seconds (cookie expiry), from the wall clock (timestamp::now).
str http_time_text(int offset_seconds);
// The "Server:" header line of every answer, CR LF included.
str http_server_line();
// The content type of a file name by its ending (".png", ".woff2", ...,
// case-sensitive); "application/octet-stream" for any other.
str mime_type_of(const str& file_name);
// The value of the "If-Modified-Since" header of a request header; empty
// when absent.
str get_if_modified_since(const str& header);
