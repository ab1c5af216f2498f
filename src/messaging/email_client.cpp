#include "messaging/email_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/tcp.h"
#include "core/text.h"
#include "frame/main_mutex.h"
#include "messaging/mailbox.h"
#include "messaging/mime.h"
#include "messaging/smtp_client.h"
#include "sip/multipart.h"
#include "sipserver/dns_resolver.h"

email_counters email_statistics;
email_client_timing email_timing;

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

// Runs one SMTP dialogue; returns the end state.
int run_dialogue(smtp_session& s, const server_choice& c) {
    str host = host_of_address(c.server);
    str address_text = is_host_name(host) ? resolve_address_blocking(host) : host;
    str address = address_text.empty() ? str() : parse_ip_address(address_text);
    if (address.empty() || all_zero(address)) {
        log_email(3, str::format("SMTP: Cannot resolve %s", c.server));
        return smtp_failed;
    }
    ip_address dest(address, smtp_server_port(c.server, c.implicit_tls));
    log_email(8, str::format("SMTP: Connect to %s", address_to_text(dest)));
    TCP conn = TCP::connect_nonblocking(dest);
    if (conn.get_socket() < 0) {
        log_email(5, str::format("SMTP: Connection refused on %s", address_to_text(dest)));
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
    while (s.state < smtp_rejected) {
        pollfd p;
        p.fd = conn.get_socket();
        p.events = POLLIN;
        if (conn.pending_length() > 0) p.events |= POLLOUT;
        p.revents = 0;
        int r = ::poll(&p, 1, email_timing.silence_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            log_email(5, str("SMTP: Socket error"));
            s.state = smtp_failed;
            break;
        }
        if (r == 0) {
            log_email(5, str("SMTP: Timeout"));
            s.state = smtp_failed;
            break;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            str data = conn.receive();
            if (data.empty()) {
                log_email(5, str::format("SMTP: Connection refused on %s", address_to_text(dest)));
                s.state = s.state == smtp_quit ? smtp_delivered : smtp_failed;
                break;
            }
            if (s.tls_active) {
                str plain = s.endpoint.read(data);
                if (!plain.empty()) smtp_on_input(s, plain);
                s.output += s.endpoint.write(str());
                if (s.endpoint.alert_sent() && s.state < smtp_rejected) {
                    log_email(5, str("SMTP: TLS failed"));
                    s.state = smtp_failed;
                }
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

bool deliver_next_email() {
    str path;
    email_message m;
    bool global;
    {
        mutex_holder h(spool_mutex);
        path = first_spool_file();
        if (path.empty()) return false;
        global = get_setting(s_email_global) == "true";
        m.from_spool_text(read_file(path, true));
        if (!usable(m)) {
            log_email(3, str::format("SMTP: Damaged spool file %s", path));
            set_aside_nolock(path);
            return true;
        }
    }
    int delete_row = complete_email_attachments(m);
    server_choice c = choose_server(m, global);
    if (c.server.empty()) {
        log_email(5, str("SMTP: No email server specified"));
        return false;
    }
    smtp_session s;
    s.message = m;
    int state = run_dialogue(s, c);
    bool removed = false;
    {
        mutex_holder h(spool_mutex);
        if (state == smtp_delivered) {
            email_statistics.delivered.fetch_add(1, std::memory_order_relaxed);
            email_statistics.last_failed.store(0, std::memory_order_relaxed);
            remove_spool_file_nolock(path);
            removed = true;
        } else if (state == smtp_rejected) {
            email_statistics.failed.fetch_add(1, std::memory_order_relaxed);
            email_statistics.last_failed.store(1, std::memory_order_relaxed);
            remove_spool_file_nolock(path);
            removed = true;
        } else {
            email_statistics.failed.fetch_add(1, std::memory_order_relaxed);
            email_statistics.last_failed.store(1, std::memory_order_relaxed);
            int attempt = attempt_of(path);
            if (attempt < email_max_attempt) {
                int n = next_spool_number_nolock();
                str next = str::format("spool/%07d-%s.msg", n, str(attempt + 1, 2));
                rename_file(path, next);
                if (path_exists(path)) set_aside_nolock(path);
            } else {
                remove_spool_file_nolock(path);
                removed = true;
            }
        }
    }
    if (removed) delete_email_only_message(delete_row);
    if (state != smtp_delivered && state != smtp_rejected) pause_ms(email_timing.retry_pause_ms);
    return true;
}

void run_email_client() {
    // Messages left from before a restart go out at once, not after the
    // first minute of waiting.
    for (;;) {
        while (deliver_next_email()) {
        }
        email_semaphore.wait_ms((unsigned)email_timing.idle_wait_ms);
    }
}
