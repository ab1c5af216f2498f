// One web connection: detection, framing and the output path (see
// http_request.h).
#include "web/http_request.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "core/xml.h"
#include "core/main_mutex.h"
#include "sipserver/ports.h"
#include "web/http_framing.h"
#include "web/ldap.h"
#include "web/upper_handlers.h"
#include "web/web_constants.h"

namespace {

// The registry of open connections by key. Its own lock, so a connection
// can leave it in its destructor without main_mutex; a poster holds
// main_mutex and this lock while it appends.
mutex connections_mutex;
std::map<uint64_t, http_request*> connections;
std::atomic<uint64_t> next_connection_key{1};

bool is_blank_or_nul(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

// The header of a CSTA element read without frame header (invoke id "0000").
const str& bare_csta_header() {
    static const str header = str((byte)0, (byte)0, (byte)0, (byte)8) + str("0000");
    return header;
}

}  // namespace

// --- life ---------------------------------------------------------------------

http_request::http_request(const web_listener& listener) : version(web::c_http_11) {
    socket = TCP::accept(listener.socket);
    // Every answer is queued whole and written at once; a file follows its
    // header in chunks. Without Nagle the last short segment of a write
    // never waits for the peer's delayed acknowledgement.
    if (socket.get_socket() >= 0) {
        int on = 1;
        setsockopt(socket.get_socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    peer = socket.get_peer_address();
    tls_on = listener.https;
    protocol = listener.kind;
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    connection_key = next_connection_key++;
    mutex_holder h(connections_mutex);
    connections[connection_key] = this;
}

http_request::http_request(int start_protocol, bool tls) : version(web::c_http_11) {
    tls_on = tls;
    protocol = start_protocol;
    connection_key = next_connection_key++;
    mutex_holder h(connections_mutex);
    connections[connection_key] = this;
}

http_request::~http_request() {
    {
        mutex_holder h(connections_mutex);
        connections.erase(connection_key);
    }
    close_file();
    if (wake_fd >= 0) ::close(wake_fd);
    socket.close();
}

str http_request::peer_text() const { return address_to_text(peer); }

int web_connection_count() {
    mutex_holder h(connections_mutex);
    return (int)connections.size();
}

bool post_to_connection(uint64_t key, const str& message) {
    mutex_holder h(connections_mutex);
    auto it = connections.find(key);
    if (it == connections.end()) {
        log_web(5, str::format("Connection %s has closed, message dropped", str::from(std::to_string(key))));
        return false;
    }
    http_request* r = it->second;
    // A client that never reads must not make the exchange hold its events
    // without bound.
    if ((int64_t)r->posted.length() + message.length() > max_pending_output) {
        log_web(4, str::format("Connection %s holds too much unsent output, message dropped", str::from(std::to_string(key))));
        return false;
    }
    r->posted += message;
    if (r->wake_fd >= 0) {
        uint64_t one = 1;
        if (write(r->wake_fd, &one, sizeof one) < 0) {
            // The counter is full: the thread wakes anyway.
        }
    }
    return true;
}

void http_request::send_posted() {
    if (wake_fd >= 0) {
        uint64_t v;
        while (read(wake_fd, &v, sizeof v) > 0) {
        }
    }
    send_posted_now();
}

void http_request::send_posted_now() {
    str p;
    {
        mutex_holder h(connections_mutex);
        p = posted;
        posted = str();
    }
    send(p);
}

void http_request::connection_closed() {
    if (protocol == 2) csta_connection_closed_listeners.notify(connection_key);
}

// --- input ----------------------------------------------------------------------

void http_request::on_input(const str& bytes) {
    // A connection that is closing (refused input, a close after the answer)
    // takes nothing more.
    if (close_after_send) return;
    rtimestamp arrival = rtimestamp::now();
    unsigned handled_before = messages_handled;
    if (tls_on) {
        main_mutex.unlock();
        str plain = endpoint.read(bytes);
        str wire = endpoint.write(str());
        main_mutex.lock();
        input += plain;
        queue_output(wire);
        if (endpoint.alert_sent()) {
            close_after_send = true;
            input = str();
            return;
        }
    } else {
        input += bytes;
    }
    if (protocol == 0) {
        protocol = detect_protocol(input);
        if (protocol == 2) {
            int skip = 0;
            while (skip < input.length() && is_blank_or_nul(input.at(skip)) && input.at(skip) != 0) skip++;
            input = input.substr(skip);
            // A stream that starts with '<' carries bare XML elements;
            // anything else starts with a frame header.
            csta_framed = input.at(0) != '<';
        }
    }
    if (protocol == 1) on_http_input();
    else if (protocol == 2) on_csta_input();
    else if (protocol == 3) ldap_handle_input(*this);
    note_message_progress(arrival, messages_handled != handled_before);
}

bool http_request::on_input_without_main_mutex(str& bytes) {
    // Only whole plain HTTP requests with nothing held from before, and no
    // file still streaming, whose answer would otherwise come after.
    if (protocol != 1 || tls_on || close_after_send || file >= 0 || !input.empty() || bytes.empty()) return false;
    while (!bytes.empty()) {
        http_frame f = frame_http_request(bytes);
        if (f.result != http_complete) return false;
        if (!handle_request_without_main_mutex(f.message)) return false;
        bytes = bytes.substr(f.consumed);
        messages_handled++;
        message_start = rtimestamp();
        pending_header = -1;
        pending_body = 0;
        // A closing connection takes nothing more (as on_input).
        if (close_after_send) bytes = str();
    }
    return true;
}

void http_request::refuse(const char* status_text, const char* message, const char* log_text) {
    log_web(4, str::format(log_text, peer_text()));
    send_error_page(str(status_text), str(message));
    close_after_send = true;
    input = str();
}

void http_request::on_http_input() {
    while (!input.empty() && !close_after_send) {
        http_frame f = frame_http_request(input);
        if (f.result == http_bad_length) {
            refuse("400 Bad Request", "Bad request", "HTTP request from %s with an unclear body length refused");
            return;
        }
        if (f.result == http_chunked) {
            refuse("501 Not Implemented", "Transfer-Encoding is not supported",
                   "HTTP request from %s with Transfer-Encoding refused");
            return;
        }
        if (f.result == http_incomplete) {
            if (f.consumed > 0) input = input.substr(f.consumed);
            pending_header = f.header_length;
            pending_body = f.body_length;
            return;
        }
        input = input.substr(f.consumed);
        message_start = rtimestamp();
        pending_header = -1;
        pending_body = 0;
        messages_handled++;
        if (read_version_and_close(f.message)) handle_request(f.message);
    }
}

bool http_request::read_version_and_close(const str& message) {
    // A peer answering with an HTTP response of its own gets nothing back,
    // and a request left without answer ends the connection.
    str first = message.word(0, ' ').word(0, '/');
    if (first == "http") {
        close_after_send = true;
        return false;
    }
    str v;
    switch (read_request_version(message, v)) {
    case version_ok:
        version = v;
        if (v.at(5) <= '1' && v.at(7) <= '0') close_after_send = true;
        break;
    case version_missing:
        version = str("HTTP/1.0");
        close_after_send = true;
        break;
    case version_bad:
        refuse("400 Bad Request", "Bad request", "HTTP request from %s with an unreadable version refused");
        return false;
    }
    if (!close_after_send) {
        str connection;
        header_field_wanted field = {"Connection", nullptr, &connection};
        read_header_fields(get_message_header(message), &field, 1);
        int semicolon = connection.find(";");
        if (semicolon >= 0) connection = connection.left(semicolon);
        if (connection.trim(str::lws).equals_nocase("close")) close_after_send = true;
    }
    return true;
}

void http_request::on_csta_input() {
    if (!csta_framed) {
        while (!close_after_send) {
            int skip = 0;
            while (skip < input.length() && is_blank_or_nul(input.at(skip))) skip++;
            if (skip > 0) input = input.substr(skip);
            str element = xml_take_complete_element(input);
            if (element.empty()) return;
            handle_csta_element(bare_csta_header(), element);
        }
        return;
    }
    while (!close_after_send) {
        int length = 0;
        csta_frame_result r = frame_csta_message(input, (int)input_limit, length);
        if (r == csta_incomplete) return;
        if (r == csta_bad_length) {
            log_web(4, str::format("CSTA frame with length %d from %s, closing", (int)((input.at(2) << 8) | input.at(3)),
                                   peer_text()));
            close_after_send = true;
            input = str();
            return;
        }
        str header = input.left(8);
        str xml = input.substr(8, length - 8);
        input = input.substr(length);
        message_start = rtimestamp();
        handle_csta_document(header, xml);
    }
}

void http_request::handle_csta_document(const str& header, str xml) {
    for (;;) {
        int skip = 0;
        while (skip < xml.length() && is_blank_or_nul(xml.at(skip))) skip++;
        if (skip > 0) xml = xml.substr(skip);
        if (xml.empty()) return;
        str element = xml_take_complete_element(xml);
        if (element.empty()) {
            log_web(4, str::format("Incomplete CSTA element from %s dropped", peer_text()));
            return;
        }
        handle_csta_element(header, element);
    }
}

void http_request::handle_csta_element(const str& header, const str& element) {
    messages_handled++;
    int n = element.length();
    int lt = element.find("<");
    if (lt < 0 || lt + 1 >= n) return;
    unsigned c = element.at(lt + 1);
    // Declarations, comments and stray end tags are no requests.
    if (c == '?' || c == '!' || c == '/') return;
    int i = lt + 1;
    while (i < n) {
        c = element.at(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') break;
        i++;
    }
    str name = element.substr(lt + 1, i - lt - 1);
    int colon = name.find(":");
    if (colon >= 0) name = name.substr(colon + 1);
    if (name.empty()) return;
    // The end of the start tag, quoted attribute values passed over.
    unsigned quote = 0;
    int j = i;
    for (; j < n; j++) {
        c = element.at(j);
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    str content;
    if (j < n && element.at(j - 1) != '/') {
        int end_tag = -1;
        for (int k = n - 2; k > j; k--)
            if (element.at(k) == '<' && element.at(k + 1) == '/') {
                end_tag = k;
                break;
            }
        if (end_tag > j) content = element.substr(j + 1, end_tag - j - 1);
    }
    str answer, follow_up;
    // The events the request caused on this connection's own monitors (the
    // DoNotDisturbEvent of a SetDoNotDisturb) go out before its answer, so
    // a client that takes the answer as the request's end has seen them;
    // pipelined requests keep each event next to its request.
    if (csta_request_handler(*this, header, name, content, answer, follow_up)) send_posted_now();
    send(answer);
    send(follow_up);
}

void http_request::note_message_progress(rtimestamp arrival, bool handled) {
    bool pending = false;
    for (int i = 0; i < input.length() && !pending; i++) pending = !is_blank_or_nul(input.at(i));
    if (protocol == 2 && csta_framed && input.length() >= 4) {
        pending_header = 0;
        pending_body = (int)((input.at(2) << 8) | input.at(3));
    }
    if (tls_on && protocol != 3) {
        // The endpoint keeps partial records (and the handshake) to itself:
        // the clock runs from the first received byte until a message is
        // complete and nothing is left, so a handshake or a record trickled
        // in byte by byte is cut off like a slow header.
        if (handled && !pending) {
            message_start = rtimestamp();
            pending_header = -1;
            pending_body = 0;
        } else if (message_start.value == 0) {
            message_start = arrival;
        }
        return;
    }
    if (!pending || (protocol != 1 && protocol != 2)) {
        message_start = rtimestamp();
        pending_header = -1;
        pending_body = 0;
        return;
    }
    if (message_start.value == 0) message_start = arrival;
}

int http_request::message_deadline_ms(rtimestamp now) const {
    if (message_start.value == 0) return -1;
    int64_t allowed = 30000;
    if (pending_header >= 0) allowed += (int64_t)pending_body * 1000 / 500;
    int64_t used = (int64_t)((now.value - message_start.value) / 1000000);
    if (now.value < message_start.value) used = 0;
    int64_t left = allowed - used;
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : (int)left;
}

// --- output -----------------------------------------------------------------------

void http_request::queue_output(const str& bytes) {
    if (bytes.empty() || output_overflow) return;
    // A peer that stopped reading is cut off instead of growing the queue.
    // One answer larger than the bound (a big page) still goes out whole.
    if (socket.is_open() && socket.pending_length() > 0 &&
        (int64_t)socket.pending_length() + bytes.length() > max_pending_output) {
        log_web(4, str::format("Connection to %s has too much unsent output, closing", peer_text()));
        output_overflow = true;
        close_after_send = true;
        socket.close();
        return;
    }
    if (socket.is_open()) socket.append_pdu(bytes);
    else detached_output += bytes;
}

void http_request::send(const str& text) {
    if (text.empty()) return;
    answers_queued++;
    if (tls_on) {
        main_mutex.unlock();
        str wire = endpoint.write(text);
        main_mutex.lock();
        queue_output(wire);
    } else {
        queue_output(text);
    }
}

static void sleep_seconds(int seconds) {
    if (seconds > 0) sleep((unsigned)seconds);
}

void (*slowdown_sleeper)(int seconds) = sleep_seconds;

void http_request::slowdown(int seconds) {
    main_mutex.unlock();
    slowdown_sleeper(seconds);
    main_mutex.lock();
}

str http_request::next_file_chunk() {
    if (file < 0) return str();
    char buffer[30000];
    // The disk may be slow: nobody else waits for this connection's file.
    bool held = main_mutex.held_by_this_thread();
    if (held) main_mutex.unlock();
    ssize_t n = read(file, buffer, sizeof buffer);
    if (held) main_mutex.lock();
    if (n <= 0) {
        close_file();
        return str();
    }
    return str(buffer, (int)n);
}

void http_request::close_file() {
    if (file >= 0) ::close(file);
    file = -1;
}
