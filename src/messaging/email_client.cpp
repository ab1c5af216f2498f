#include "messaging/email_client.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/identity.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/tcp.h"
#include "core/text.h"
#include "core/main_mutex.h"
#include "messaging/account_notices.h"
#include "messaging/mailbox.h"
#include "messaging/mime.h"
#include "messaging/smtp_client.h"
#include "sip/multipart.h"
#include "sipserver/dns_resolver.h"

email_client_timing email_timing;

namespace {

int64_t wall_clock_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A server's failures in a row and when it may be tried again. Only the
// e-mail thread touches it.
struct server_backoff {
    int failures = 0;
    int64_t next_try = 0;
};
std::map<std::string, server_backoff> backoff;

// One walk through the spool in order: the files listed at its start, the
// next one to look at, and the servers met waiting out a failure (or
// failing) during it, whose later messages wait too so that they never
// overtake the first. Only the e-mail thread touches it.
struct spool_pass {
    std::vector<str> files;
    size_t next = 0;
    std::set<std::string> held;
    bool no_server_logged = false;
};
spool_pass pass;

}  // namespace

int64_t (*email_clock)() = wall_clock_ms;

namespace {

const char* const blanks = " \t\r\n";

void log_email(int level, const str& text) {
    if (log_enabled(LOG_EMAIL, level)) write_log(LOG_EMAIL, level, text, str::null);
}

void pause_ms(int ms) {
    if (ms > 0) usleep((useconds_t)ms * 1000);
}

// The value of a parameter of a header value ("type; name=value; ..."),
// quotes removed and trimmed; empty when absent.
str header_parameter(const str& value, const char* name) {
    std::vector<str> parts = split_to_list(value, ';');
    for (size_t i = 1; i < parts.size(); i++) {
        str p = parts[i].trim(str(blanks));
        int eq = p.find("=");
        if (eq < 0) continue;
        if (!p.substr(0, eq).trim(str(blanks)).equals_nocase(name)) continue;
        return p.substr(eq + 1).trim(str(blanks)).trim('"').trim(str(blanks));
    }
    return str();
}

str first_value_part(const str& value) { return value.word(0, ';').trim(str(blanks)); }

// The Content-Type value among the header lines of a part; empty when none.
str part_content_type(const str& header) {
    std::string_view v = header.view();
    size_t pos = 0;
    while (pos < v.size()) {
        size_t end = v.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = v.size();
        str line = str::from(v.substr(pos, end - pos));
        pos = end + 1;
        int colon = line.find(":");
        if (colon < 0) continue;
        if (line.substr(0, colon).trim(str(blanks)).equals_nocase("Content-Type"))
            return line.substr(colon + 1).trim(str(blanks));
    }
    return str();
}

// The attempt count of a spool file name ("spool/0000012-07.msg" gives 7).
int attempt_of(const str& path) {
    std::string p = path.to_string();
    size_t dash = p.rfind('-');
    size_t dot = p.rfind(".msg");
    if (dash == std::string::npos || dot == std::string::npos || dot < dash) return 0;
    return atoi(p.substr(dash + 1, dot - dash - 1).c_str());
}

bool path_exists(const str& path) {
    struct stat st;
    str p = path;
    return ::stat(p.c_str(), &st) == 0;
}

// The sequence number of a spool file name ("spool/0000012-07.msg" gives 12).
long sequence_of(const std::string& name) { return atol(name.c_str()); }

// The ".msg" files of the spool, oldest sequence number first. Caller holds
// spool_mutex.
std::vector<str> spool_files_in_order_nolock() {
    std::vector<std::string> names;
    DIR* d = ::opendir("spool");
    if (!d) return {};
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        long x = sequence_of(a), y = sequence_of(b);
        return x != y ? x < y : a < b;
    });
    std::vector<str> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(str::format("spool/%s", str::from(n)));
    return out;
}

// Milliseconds since the spool file was written (a rename keeps the time).
int64_t spool_file_age_ms(const str& path, int64_t now) {
    struct stat st;
    str p = path;
    if (::stat(p.c_str(), &st) != 0) return 0;
    int64_t written = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    return now - written;
}

// A file that cannot be taken out of the spool is moved aside so that it
// neither blocks the spool nor gets lost. Caller holds spool_mutex.
void set_aside_nolock(const str& path) {
    if (!path_exists(path)) return;
    str aside = path + ".bad";
    rename_file(path, aside);
    log_email(3, str::format("SMTP: Spool file %s set aside as %s", path, aside));
}

void remove_spool_file_nolock(const str& path) {
    remove_file(path, true);
    set_aside_nolock(path);
}

// The message of a spool file is usable when it names a sender and a recipient.
bool usable(const email_message& m) { return !m.from.empty() && !m.to.empty(); }

struct server_choice {
    str server;
    bool implicit_tls = false;
};

// Server and credentials as the settings and the message's domain say.
server_choice choose_server(email_message& m, bool global) {
    server_choice c;
    c.implicit_tls = get_setting(s_smtp_starttls) == "tls";
    if (m.domain != 0 && !global) {
        mutex_holder h(main_mutex);
        if (domains.has_row(m.domain)) {
            c.server = domains.get(m.domain, str("email_smtp")).trim(str(blanks));
            m.user = domains.get(m.domain, str("email_user"));
            m.password = domains.get(m.domain, str("email_pass"));
            str from = normalize_email_address(domains.get(m.domain, str("email_from")));
            if (!from.empty()) m.from = from;
            if (domains.get(m.domain, str("email_starttls")) == "tls") c.implicit_tls = true;
        }
    }
    if (c.server.empty()) c.server = get_setting(s_email_smtp).trim(str(blanks));
    if (global) {
        m.user = get_setting(s_email_user);
        m.password = get_setting(s_email_pass);
        str from = normalize_email_address(get_setting(s_email_from));
        if (!from.empty()) m.from = from;
    }
    return c;
}

bool all_zero(const str& address) {
    for (int i = 0; i < address.length(); i++)
        if (address.at(i) != 0) return false;
    return true;
}

// The reason a socket error stands for, as an administrator reads it.
str socket_failure(int error, const str& peer, int state) {
    switch (error) {
    case ECONNREFUSED: return str::format("connection refused by %s", peer);
    case EHOSTUNREACH:
    case ENETUNREACH: return str::format("no route to %s", peer);
    case ETIMEDOUT: return str::format("time-out connecting to %s", peer);
    case ECONNRESET: return str::format("connection reset by %s during %S", peer, smtp_state_command(state));
    case 0: return str::format("connection closed by %s during %S", peer, smtp_state_command(state));
    default: return str::format("%S on the connection to %s", strerror(error), peer);
    }
}

// Why a TLS handshake that never finished failed: the alert the server
// sent, or the alert we sent and its reason, or the server's silence.
str tls_failure(const tls& endpoint, const str& peer) {
    if (endpoint.alert_sent() && endpoint.last_alert_sent() >= 0) {
        str reason = endpoint.get_failure_reason();
        return str::format("TLS handshake with %s failed: %salert %s sent", peer,
                           reason.empty() ? str() : reason + "; ", tls::alert_name(endpoint.last_alert_sent()));
    }
    // A current server refuses this exchange's TLS outright; saying what it
    // was offered points the administrator at the way out.
    if (endpoint.last_alert_received() >= 0)
        return str::format("TLS handshake with %s failed: the server sent alert %s (offered: TLS 1.0 with RC4 only)",
                           peer, tls::alert_name(endpoint.last_alert_received()));
    return str::format("TLS handshake with %s failed: the server closed the connection (offered: TLS 1.0 with RC4 "
                       "only)",
                       peer);
}

void fail_attempt(smtp_session& s, const str& reason) {
    s.failure = reason;
    s.state = smtp_failed;
}

// The established wording stays for a refused connection alone; every
// other end of the connection is logged as what it is.
void log_connection_failure(const smtp_session& s, int error, const str& peer) {
    if (error == ECONNREFUSED)
        log_email(5, str::format("SMTP: Connection refused on %s", peer));
    else
        log_email(5, str::format("SMTP: %s", s.failure));
}

// Runs one SMTP dialogue; returns the end state, with the reason of a
// failure in s.failure.
int run_dialogue(smtp_session& s, const server_choice& c) {
    str host = host_of_address(c.server);
    str address_text = is_host_name(host) ? resolve_address_blocking(host) : host;
    str address = address_text.empty() ? str() : parse_ip_address(address_text);
    if (address.empty() || all_zero(address)) {
        log_email(3, str::format("SMTP: Cannot resolve %s", c.server));
        fail_attempt(s, str::format("cannot resolve %s", c.server));
        return smtp_failed;
    }
    ip_address dest(address, smtp_server_port(c.server, c.implicit_tls));
    str peer = address_to_text(dest);
    log_email(8, str::format("SMTP: Connect to %s", peer));
    TCP conn;
    if (!conn.connect(dest, true)) {
        int error = errno;
        fail_attempt(s, socket_failure(error, peer, smtp_greeting));
        log_connection_failure(s, error, peer);
        return smtp_failed;
    }
    s.state = smtp_greeting;
    s.reply_buffer = str();
    s.endpoint.set_log_prefix(str::format("SMTP %s", c.server));
    // A server named by its address has no name to ask for or to check.
    if (is_host_name(host)) s.endpoint.set_server_name(host);
    if (c.implicit_tls) {
        s.tls_active = true;
        s.endpoint.connect();
        conn.send(s.endpoint.write(str()));
    }
    bool handshake_done = !s.tls_active;
    while (s.state < smtp_rejected) {
        pollfd p;
        p.fd = conn.get_socket();
        p.events = POLLIN;
        if (conn.pending_length() > 0) p.events |= POLLOUT;
        p.revents = 0;
        int r = ::poll(&p, 1, email_timing.silence_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fail_attempt(s, str::format("socket error %S", strerror(errno)));
            log_email(5, str("SMTP: Socket error"));
            break;
        }
        if (r == 0) {
            int ms = email_timing.silence_ms;
            str span = ms % 1000 == 0 ? str::format("%d s", ms / 1000) : str::format("%d ms", ms);
            fail_attempt(s, str::format("time-out: no answer from %s for %s during %S", peer, span,
                                        smtp_state_command(s.state)));
            log_email(5, str("SMTP: Timeout"));
            break;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            // What the server sent before it closed or reset the connection
            // (a TLS alert) is read first; the receive then reports why the
            // connection ended (refused, reset, closed).
            errno = 0;
            str data = conn.receive();
            int error = data.empty() ? errno : 0;
            if (data.empty() && (error == EAGAIN || error == EINTR)) continue;
            if (data.empty()) {
                if (s.state == smtp_quit) {
                    s.state = smtp_delivered;
                    break;
                }
                // A server that refuses the handshake closes or resets the
                // connection: the handshake is the reason, not the network.
                bool ended = error == 0 || error == ECONNRESET || error == EPIPE;
                if (s.tls_active && !s.endpoint.is_established() && ended)
                    fail_attempt(s, tls_failure(s.endpoint, peer));
                else
                    fail_attempt(s, socket_failure(error, peer, s.state));
                log_connection_failure(s, error, peer);
                break;
            }
            if (s.tls_active) {
                str plain = s.endpoint.read(data);
                if (!plain.empty()) smtp_on_input(s, plain);
                s.output += s.endpoint.write(str());
                if (s.endpoint.alert_sent() && s.state < smtp_rejected) {
                    fail_attempt(s, s.endpoint.is_established() || handshake_done
                                        ? str::format("TLS failed with %s: alert %s sent", peer,
                                                      tls::alert_name(s.endpoint.last_alert_sent()))
                                        : tls_failure(s.endpoint, peer));
                    log_email(5, str::format("SMTP: %s", s.failure));
                }
                if (s.endpoint.is_established()) handshake_done = true;
            } else {
                smtp_on_input(s, data);
            }
        }
        if (!s.output.empty()) {
            str out = s.output;
            s.output = str();
            conn.send(out);
        } else if (p.revents & POLLOUT) {
            conn.send(str());
        }
    }
    // Whatever is still queued (the QUIT, an alert) goes out before the close.
    if (!s.output.empty()) conn.send(s.output);
    conn.close();
    return s.state;
}

}  // namespace

int smtp_server_port(const str& server, bool implicit_tls) {
    int port = port_of_address(server).to_int();
    if (port <= 0 || port > 65535) port = implicit_tls ? 465 : 25;
    return port;
}

int complete_email_attachments(email_message& m) {
    if (!first_value_part(m.content_type).equals_nocase("multipart/mixed")) return 0;
    str boundary = header_parameter(m.content_type, "boundary");
    if (boundary.empty()) return 0;
    std::vector<str> pieces = split_multipart(m.body, boundary);
    if (pieces.empty()) return 0;
    // Without a preamble the first piece is a part and needs its boundary
    // line as much as the others.
    str delimiter = str::format("--%s", boundary);
    bool has_preamble = m.body.left(delimiter.length()) != delimiter;
    int delete_row = 0;
    str out;
    bool first = true;
    for (const str& piece : pieces) {
        if (!first || !has_preamble) mime_append_boundary(out, boundary);
        first = false;
        str header = get_message_header(piece);
        str type = first_value_part(part_content_type(header));
        str file;
        if (type.equals_nocase("audio/wav")) {
            int row = get_message_body(piece).trim(str(blanks)).word(0, str(blanks)).to_int();
            mutex_holder h(main_mutex);
            if (row > 0 && messages.has_row(row)) {
                file = messages.get(row, str("filename"));
                if (messages.get(row, str("type")) == "email") delete_row = row;
            }
        }
        if (file.empty() || header.empty()) {
            out += piece;
            continue;
        }
        pause_ms(email_timing.recording_wait_ms);
        // Only recordings below the working directory are ever attached.
        str data = is_safe_relative_path(file) ? read_file(file, true) : str();
        if (data.empty()) log_email(5, str::format("SMTP: Cannot read recording %s", file));
        out += header;
        out += base64_encode(data, 18);
        out += "\r\n";
    }
    mime_append_final_boundary(out, boundary);
    m.body = out;
    return delete_row;
}

void delete_email_only_message(int row) {
    if (row == 0) return;
    mutex_holder h(main_mutex);
    if (!messages.has_row(row)) return;
    str file = messages.get(row, str("filename"));
    messages.delete_row(row);
    // The file goes when no other message names it, and only below the
    // working directory.
    if (!file.empty() && is_safe_relative_path(file)) mailbox::check_references(file, false);
}

void keep_email_only_message(int row) {
    if (row == 0) return;
    mutex_holder h(main_mutex);
    if (!messages.has_row(row) || messages.get(row, str("type")) != "email") return;
    int owner = messages.get(row, str("user")).to_int();
    messages.set(row, str("type"), str("vmail"), false, false);
    messages.set(row, str("new"), str("true"), true, false);
    log_email(1, str::format("SMTP: The e-mail of message %d was given up; its recording %s stays in the mailbox "
                             "of %s as a new message",
                             row, messages.get(row, str("filename")), get_user_name(owner)));
    if (owner > 0) update_vm_indicator(owner);
}

int64_t email_retry_delay_ms(int failures) {
    int64_t delay = email_timing.first_retry_ms;
    for (int i = 1; i < failures && delay < email_timing.max_retry_ms; i++) delay *= 2;
    return delay < email_timing.max_retry_ms ? delay : email_timing.max_retry_ms;
}

int64_t email_server_next_try(const str& server) {
    auto it = backoff.find(server.to_string());
    return it == backoff.end() ? 0 : it->second.next_try;
}

void reset_email_backoff() {
    backoff.clear();
    pass = spool_pass();
}

void apply_email_test_timing() {
    const char* v = getenv("TOLVARD_TEST_EMAIL_RETRY");
    if (v == nullptr) return;
    int first = 0, most = 0;
    if (sscanf(v, "%d,%d", &first, &most) != 2 || first < 10 || most < first || most > 600000) return;
    email_timing.first_retry_ms = first;
    email_timing.max_retry_ms = most;
    log_email(3, str::format("SMTP: Test retry pauses %d ms doubling up to %d ms", first, most));
}

namespace {

// A server that failed is left alone for the next pause of its back-off.
// Returns the pause.
int64_t note_server_failure(const str& server, int64_t now) {
    server_backoff& b = backoff[server.to_string()];
    b.failures++;
    int64_t delay = email_retry_delay_ms(b.failures);
    b.next_try = now + delay;
    return delay;
}

// The earliest time after "after" at which a server that failed may be
// tried again; 0 for none. Ends not after it were due when the spool was
// last looked at, so they wait for nothing.
int64_t next_backoff_end(int64_t after) {
    int64_t first = 0;
    for (const auto& e : backoff)
        if (e.second.next_try > after && (first == 0 || e.second.next_try < first)) first = e.second.next_try;
    return first;
}

// Moves a given-up message to "spool/failed/" where an administrator finds
// it; the name it got there, else empty (then it is set aside in the spool).
// Caller holds spool_mutex.
str move_to_failed_nolock(const str& path) {
    if (::mkdir("spool/failed", 0700) != 0 && errno != EEXIST)
        log_write_failure("Could not create %s", str("spool/failed"), errno);
    str target = str::format("spool/failed/%s", path.substr(6));
    if (path_exists(target)) target = str::format("spool/failed/%s.%d", path.substr(6), (int)getpid());
    str from = path, to = target;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        set_aside_nolock(path);
        return str();
    }
    sync_directory(str("spool/failed"));
    sync_directory(str("spool"));
    return target;
}

// One attempt for the message of path, whose server is c.
// False when the server failed (it is then waited for).
bool attempt_delivery(const str& path, email_message& m, const server_choice& c) {
    int row = complete_email_attachments(m);
    smtp_session s;
    s.message = m;
    int state = run_dialogue(s, c);
    int64_t now = email_clock();
    int attempt = attempt_of(path);
    bool give_up = state == smtp_rejected;
    int64_t pause = 0;
    if (state == smtp_delivered || state == smtp_rejected) {
        // The server answers: whatever waits for it may go now.
        backoff.erase(c.server.to_string());
    } else {
        pause = note_server_failure(c.server, now);
        give_up = attempt >= email_max_attempt && spool_file_age_ms(path, now) >= email_timing.give_up_age_ms;
    }
    str failed_name;
    {
        mutex_holder h(spool_mutex);
        if (state == smtp_delivered) {
            email_statistics.delivered.fetch_add(1, std::memory_order_relaxed);
            email_statistics.last_failed.store(0, std::memory_order_relaxed);
            remove_spool_file_nolock(path);
        } else {
            email_statistics.failed.fetch_add(1, std::memory_order_relaxed);
            email_statistics.last_failed.store(1, std::memory_order_relaxed);
            if (give_up) {
                failed_name = move_to_failed_nolock(path);
            } else if (attempt < email_max_attempt) {
                // The message keeps its sequence number, and with it its
                // place in the spool order.
                // A name without an attempt count (laid down by hand) gets one.
                std::string p = path.to_string();
                size_t dash = p.rfind('-');
                std::string base = dash == std::string::npos || dash < 6 ? p.substr(0, p.size() - 4) + "-"
                                                                         : p.substr(0, dash + 1);
                str next = str::format("%s%s.msg", str::from(base), str(attempt + 1, 2));
                rename_file(path, next);
                if (path_exists(path)) set_aside_nolock(path);
            }
        }
    }
    if (state == smtp_delivered) {
        delete_email_only_message(row);
        return true;
    }
    if (s.failure.empty()) s.failure = str("the dialogue ended without an answer");
    if (!give_up) {
        log_email(3, str::format("SMTP: The e-mail to %s was not delivered (%s); try %d failed, next try of %s "
                                 "in %d s",
                                 m.to, s.failure, attempt + 1, c.server, (int)((pause + 999) / 1000)));
        return false;
    }
    log_email(1, str::format("SMTP: Gave up the e-mail to %s, subject \"%s\", after %d tries: %s; the server's "
                             "last answer: %s; kept as %s",
                             m.to, m.subject, attempt + 1, s.failure,
                             s.last_reply.empty() ? str("none") : s.last_reply,
                             failed_name.empty() ? path + ".bad" : failed_name));
    keep_email_only_message(row);
    return state == smtp_rejected;
}

}  // namespace

bool deliver_next_email() {
    bool relisted = false;
    for (;;) {
        if (pass.next >= pass.files.size()) {
            // A fresh walk that found nothing to try ends the work for now.
            if (relisted) return false;
            pass = spool_pass();
            mutex_holder h(spool_mutex);
            pass.files = spool_files_in_order_nolock();
            relisted = true;
            if (pass.files.empty()) return false;
        }
        str path = pass.files[pass.next++];
        email_message m;
        {
            mutex_holder h(spool_mutex);
            if (!path_exists(path)) continue;
            m.from_spool_text(read_file(path, true));
            if (!usable(m)) {
                log_email(3, str::format("SMTP: Damaged spool file %s", path));
                set_aside_nolock(path);
                return true;
            }
        }
        server_choice c = choose_server(m, get_setting(s_email_global) == "true");
        if (c.server.empty()) {
            if (!pass.no_server_logged) log_email(5, str("SMTP: No email server specified"));
            pass.no_server_logged = true;
            continue;
        }
        // A server waiting out a failure keeps all its messages in place.
        std::string key = c.server.to_string();
        if (pass.held.count(key) || email_server_next_try(c.server) > email_clock()) {
            pass.held.insert(key);
            continue;
        }
        if (!attempt_delivery(path, m, c)) pass.held.insert(key);
        return true;
    }
}

void run_email_client() {
    apply_email_test_timing();
    // Messages left from before a restart go out at once, not after the
    // first minute of waiting.
    for (;;) {
        int64_t scanned = email_clock();
        while (deliver_next_email()) scanned = email_clock();
        int64_t wait = email_timing.idle_wait_ms;
        int64_t next = next_backoff_end(scanned);
        if (next != 0) {
            int64_t until = next - email_clock();
            if (until < wait) wait = until < 10 ? 10 : until;
        }
        email_semaphore.wait_ms((unsigned)wait);
    }
}
