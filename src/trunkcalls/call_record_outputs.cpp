// The file lines and the plain text records of the call records.
#include "trunkcalls/call_record_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "provisioning/http_client.h"
#include "config/time_zones.h"
#include "sip/address.h"
#include "sip/uri.h"
#include "trunkcalls/call_records.h"

namespace {

uint32_t seconds_of(const str& time_text) { return (uint32_t)timestamp::from_text(time_text).to_seconds(); }

bool ends_with(const str& text, const char* tail) {
    int n = (int)strlen(tail);
    return text.length() >= n && text.right(n) == tail;
}

void file_not_configured() {
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8, str("CDR URL: File location is not configured properly"), str::null);
}

// The field as the line holds it: quoted when it holds the separator, a
// double quote or a line end, which would otherwise shift every column after
// it for whoever reads the file.
void append_field(std::string& line, const str& value, std::string_view separator) {
    std::string_view v = value.view();
    bool quote = v.find_first_of("\"\r\n") != std::string_view::npos ||
                 (!separator.empty() && v.find(separator) != std::string_view::npos);
    if (!quote) {
        line.append(v);
        return;
    }
    line += '"';
    for (char c : v) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// The call-record file stays open between lines: creating its directories,
// opening and closing it for every leg cost several times the line itself.
// The name is looked up again at most once a second, so a file moved away
// or removed (a rotation) is soon opened anew by its name. A line that
// cannot be written whole is taken back, so no half record stays for the
// next line to continue. Used under main_mutex only.
struct cdr_file {
    std::string name;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::steady_clock::time_point checked;

    void close_file() {
        if (fd >= 0) close(fd);
        fd = -1;
        name.clear();
    }
    bool still_named() {
        auto now = std::chrono::steady_clock::now();
        if (now - checked < std::chrono::seconds(1)) return true;
        checked = now;
        struct stat st;
        return stat(name.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }
    bool open_file(const str& path) {
        close_file();
        make_directories(path);
        std::string p = path.to_string();
        int f = open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (f < 0) {
            log_write_failure("Could not open %s for writing", path, errno);
            return false;
        }
        struct stat st;
        if (fstat(f, &st) != 0) {
            log_write_failure("Could not open %s for writing", path, errno);
            close(f);
            return false;
        }
        fd = f;
        name = p;
        device = st.st_dev;
        inode = st.st_ino;
        checked = std::chrono::steady_clock::now();
        return true;
    }
    bool append(const str& data, const str& path) {
        if (fd < 0 || path.view() != name || !still_named()) {
            if (!open_file(path)) return false;
        }
        std::string_view v = data.view();
        size_t done = 0;
        while (done < v.size()) {
            ssize_t n = write(fd, v.data() + done, v.size() - done);
            if (n > 0) {
                done += (size_t)n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            int error = n < 0 ? errno : ENOSPC;
            struct stat st;
            if (done > 0 && fstat(fd, &st) == 0 && ftruncate(fd, st.st_size - (off_t)done) != 0 &&
                log_enabled(LOG_GENERAL, 1))
                write_log(LOG_GENERAL, 1, str::format("Could not take back the cut end of %s", path), str::null);
            log_write_failure("Could not write %s", path, error);
            close_file();
            return false;
        }
        if (pending_write_failures() > 0) log_write_success(path);
        return true;
    }
};

cdr_file& cdr_output_file() {
    static cdr_file f;
    return f;
}


// The milliseconds cell as whole seconds; empty stays empty.
str whole_seconds(const str& ms) { return ms.empty() ? str() : decimal(ms.to_int() / 1000); }

// "%s@%s" of the user part and the host of the address's URI.
str user_at_host(const str& address) {
    if (address.empty()) return str();
    sip_address a(address);
    return str::format("%s@%s", a.uri().get_user(), a.uri().get_host());
}

str user_of(const str& address) {
    if (address.empty()) return str();
    sip_address a(address);
    return a.uri().get_user();
}

str user_address_of(const str& account_text) {
    return account_text.empty() ? str() : get_user_address(account_text.to_int());
}

// The format variables, in the order in which they are tried.
enum cdr_variable {
    v_dollar, v_primary, v_call_id, v_type, v_domain, v_lang, v_from, v_to, v_calling, v_called, v_ivr_user,
    v_trunk, v_dest_trunk, v_account, v_redirect, v_start, v_talk, v_ring, v_hold, v_wait, v_cmc, v_record,
    v_start_date_time, v_date, v_time, v_extension, v_direction, v_remote_call_id, v_duration, v_extn_duration,
    v_none
};

struct variable_name {
    char letter;  // 0: only by its name
    const char* name;
    cdr_variable variable;
};

const variable_name variables[] = {
    {'$', "$", v_dollar},
    {0, "primary_call_id", v_primary},
    {'i', "call_id", v_call_id},
    {'v', "call_type", v_type},
    {'m', "domain", v_domain},
    {'l', "lang", v_lang},
    {'f', "sip_from", v_from},
    {'t', "sip_to", v_to},
    {'F', "calling", v_calling},
    {'T', "called", v_called},
    {'I', "ivr_user", v_ivr_user},
    {'x', "trunk", v_trunk},
    {'y', "dest_trunk", v_dest_trunk},
    {'R', "account", v_account},
    {'r', "redirect_dest", v_redirect},
    {'S', "start_time", v_start},
    {'C', "talk_duration", v_talk},
    {'A', "ring_duration", v_ring},
    {'E', "hold_duration", v_hold},
    {'W', "wait_duration", v_wait},
    {'M', "cmc", v_cmc},
    {0, "record_location", v_record},
    {'w', "start_date_time", v_start_date_time},
    {'b', "date", v_date},
    {'B', "time", v_time},
    {'e', "extension", v_extension},
    {'o', "direction", v_direction},
    {'c', "remote_call_id", v_remote_call_id},
    {'d', "duration", v_duration},
    {'s', "extn_duration", v_extn_duration},
};

cdr_variable find_variable(char letter, std::string_view name) {
    for (const variable_name& n : variables)
        if (name.empty() ? (n.letter && n.letter == letter) : name == n.name) return n.variable;
    return v_none;
}

// The value of the variable; fitted says whether the width applies.
str variable_value(const cdr_values& v, cdr_variable which, bool& fitted) {
    fitted = true;
    switch (which) {
        case v_dollar: fitted = false; return str("$");
        case v_primary: return v.primary_id;
        case v_call_id: return v.call_id;
        case v_type: return v.type;
        case v_domain: return get_domain_name(v.domain);
        case v_lang: return v.lang;
        case v_from: return v.from;
        case v_to: return v.to;
        case v_calling: return user_at_host(v.from);
        case v_called: return user_at_host(v.to);
        case v_ivr_user: return user_address_of(v.service);
        case v_trunk: return v.trunk_text.empty() ? str() : trunks.get(v.trunk_text.to_int(), str("name"));
        case v_dest_trunk: return str();
        case v_account: return user_address_of(v.account_text);
        case v_redirect: return v.remote;
        case v_start: return v.segment_start;
        case v_talk: return decimal(v.talk_seconds);
        case v_ring: return whole_seconds(v.ring_ms);
        case v_hold: return whole_seconds(v.hold_ms);
        case v_wait: return whole_seconds(v.wait_ms);
        case v_cmc: return v.cmc;
        case v_record: return v.rec;
        case v_start_date_time:
        case v_date:
        case v_time: {
            fitted = false;
            str stamp = format_cdr_time((uint32_t)v.segment_start.to_uint(), get_default_time_zone());
            if (which == v_date) return stamp.left(8);
            if (which == v_time) return stamp.substr(8);
            return stamp;
        }
        case v_extension: return v.ext_text.empty() ? str() : get_user_name(v.ext_text.to_int());
        case v_direction: return str(v.inbound ? "I" : "O");
        // The called party's number, else the caller's.
        case v_remote_call_id: return v.to.empty() ? user_of(v.from) : user_of(v.to);
        case v_duration: return decimal(v.talk_seconds);
        case v_extn_duration: return decimal(v.talk_seconds - (v.hold_ms.empty() ? 0 : v.hold_ms.to_int() / 1000));
        case v_none: break;
    }
    return str();
}

// The collector's answer is not looked at: a lost record is not sent again.
void ignore_collector_answer(const str&, const str&, const str&, int, const str&, const str&) {}

}  // namespace

void close_cdr_file() { cdr_output_file().close_file(); }

bool append_cdr_file_line(const str& line, const str& name) {
    return cdr_output_file().append(line, name.trim(str(" \t\r\n")));
}

void fill_current_local_time(str& text, const str& zone) {
    if (text.empty()) text = format_local_timestamp((uint32_t)timestamp::now().to_seconds(), zone);
}

str expand_cdr_file_name(const str& pattern, const str& domain_id, const str& zone) {
    std::string_view p = pattern.view();
    std::string out;
    str now;
    size_t i = 0;
    while (i < p.size()) {
        size_t dollar = p.find('$', i);
        if (dollar == std::string_view::npos) break;
        out.append(p.substr(i, dollar - i));
        char code = dollar + 1 < p.size() ? p[dollar + 1] : 0;
        switch (code) {
            case '$': out += '$'; break;
            case 'c':
            case 'C': out += "cdr"; break;
            case 'm':
            case 'M': out.append(get_domain_name(domain_id.to_int()).view()); break;
            case 'd':
            case 'D':
                fill_current_local_time(now, zone);
                out.append(str::format("%s%s%s", now.word(0, ' '), now.word(1, ' '), now.word(2, ' ')).view());
                break;
            case 'h':
            case 'H':
                fill_current_local_time(now, zone);
                out.append(now.word(3, ' ').word(0, ':').view());
                break;
            default: break;
        }
        i = dollar + 2;
    }
    if (i < p.size()) out.append(p.substr(i));
    return str::from(out);
}

str format_cdr_file_line(const cdr_values& v) {
    if (v.domain == 0) return str();
    str separator_text = get_setting(s_cdr_field_seperator);
    std::string_view separator = separator_text.view();
    str zone = get_domain_time_zone(v.domain);
    str fields[19];
    int n = 0;
    fields[n++] = get_domain_name(v.domain);
    fields[n++] = v.primary_id;
    fields[n++] = v.call_id;
    fields[n++] = format_address_display(v.from, v.domain, str());
    fields[n++] = format_address_display(v.to, v.domain, str());
    fields[n++] = str(v.inbound ? "I" : "O");
    fields[n++] = v.type;
    fields[n++] = format_cdr_time(seconds_of(v.start), zone);
    fields[n++] = v.connect.empty() ? str() : format_cdr_time(seconds_of(v.connect), zone);
    fields[n++] = format_cdr_time(seconds_of(v.end), zone);
    fields[n++] = v.trunk ? trunks.get(v.trunk, str("name")) : str();
    fields[n++] = v.local;
    fields[n++] = v.remote;
    fields[n++] = v.rec;
    fields[n++] = v.cmc;
    fields[n++] = v.ip;
    if (get_setting(s_cdr_call_quality_report) == "true") fields[n++] = v.report;
    fields[n++] = v.answering;
    fields[n++] = v.service;
    std::string line;
    for (int i = 0; i < n; i++) {
        if (i) line.append(separator);
        append_field(line, fields[i], separator);
    }
    line += "\r\n";
    return str::from(line);
}

void write_cdr_file_line(const cdr_values& v, const str& rest, bool from_domain) {
    bool own_name = ends_with(rest, ".csv") || ends_with(rest, ".txt");
    str name = own_name ? rest : get_setting(s_cdr_file_name);
    if (!name.empty() && !ends_with(name, ".csv") && !ends_with(name, ".txt")) name += str(".csv");
    str expanded = expand_cdr_file_name(name, decimal(v.domain), get_domain_time_zone(v.domain));
    str trimmed = expanded.trim(str(" \t\r\n"));
    // A domain administrator's own file name may not leave the working
    // directory (an absolute name, "..").
    if (trimmed.empty() || (own_name && from_domain && !is_safe_relative_path(trimmed))) {
        file_not_configured();
        return;
    }
    str line = format_cdr_file_line(v);
    if (!line.empty()) append_cdr_file_line(line, trimmed);
}

str pad_cdr_field(const str& value, int width) {
    if (width <= 0) return value;
    if (width > cdr_field_width_limit) width = cdr_field_width_limit;
    if (value.length() >= width) return value.right(width);
    return str(' ', width - value.length()) + value;
}

str expand_cdr_format(const cdr_values& v, const str& format) {
    std::string_view f = format.view();
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        size_t dollar = f.find('$', i);
        if (dollar == std::string_view::npos) break;
        out.append(f.substr(i, dollar - i));
        size_t p = dollar + 1;
        int width = 0;
        while (p < f.size() && f[p] >= '0' && f[p] <= '9') {
            if (width <= cdr_field_width_limit) width = width * 10 + (f[p] - '0');
            p++;
        }
        std::string_view name;
        char letter = 0;
        size_t close = p < f.size() && f[p] == '(' ? f.find(')', p + 1) : std::string_view::npos;
        if (close != std::string_view::npos) {
            name = f.substr(p + 1, close - p - 1);
            i = close + 1;
            // "$()" names nothing.
            if (name.empty()) {
                continue;
            }
        } else {
            if (p < f.size()) letter = f[p];
            i = p + 1;
        }
        cdr_variable which = find_variable(letter, name);
        if (which == v_none) continue;
        bool fitted = true;
        str value = variable_value(v, which, fitted);
        out.append((fitted ? pad_cdr_field(value, width) : value).view());
    }
    if (i < f.size()) out.append(f.substr(i));
    return str::from(out);
}

str cdr_text_address(const str& destination) {
    std::string d = destination.to_string();
    std::string words[3];
    size_t at = 0;
    for (int w = 0; w < 3 && at <= d.size(); w++) {
        size_t colon = d.find(':', at);
        if (colon == std::string::npos) colon = d.size();
        words[w] = d.substr(at, colon - at);
        at = colon + 1;
    }
    int port = str::from(words[2]).to_int();
    if (port <= 0) port = 12000;
    return str::format("%s:%d", str::from(words[1]), port);
}

void send_cdr_text_record(const cdr_values& v, const str& destination) {
    str address = cdr_text_address(destination);
    str format = get_setting(s_cdr_format);
    if (log_enabled(LOG_SOAP, 8)) write_log(LOG_SOAP, 8, str::format("The cdr format string is %s", format), str::null);
    str text = expand_cdr_format(v, format);
    if (log_enabled(LOG_SOAP, 9))
        write_log(LOG_SOAP, 9, str::format("SOAP: send CDR to %s", destination), text);
    plain_client_request(str(), address, text + str("\r\n"), ignore_collector_answer);
}
