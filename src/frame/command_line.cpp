// Command line and usage text (see command_line.h).
#include "frame/command_line.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/settings.h"
#include "core/log.h"
#include "web/brand.h"
#include "sipserver/ports.h"

namespace {

const char* const usage_lines[] = {
    "usage: tolvard",
    "--no-daemon: Do not detach from tty",
    "--dir <dir>: Set root directory",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--http-dir <dir>: Set http dir",
    "--version: report version",
    "--log: Set log level",
    "--no-check-ports: Don't check ports during startup",
    "--flash: Assume slow file system",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--config <f>: read configuration from file f",
    "--pidfile <f>: Write PID to file f",
    "--default <f>: read default config from file f",
};

str directory_with_separator(const str& value) {
    unsigned last = value.at(value.length() - 1);
    if (!value.empty() && (last == '\\' || last == '/')) return value;
    str out = value;
    out += value.contains('\\') ? '\\' : '/';
    return out;
}

str absolute_path(const str& value) {
    if (value.empty() || value.at(0) == '/') return value;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return value;
    return str(buf) + str("/") + value;
}

void write_stderr(const str& text) {
    std::string_view v = text.view();
    size_t done = 0;
    while (done < v.size()) {
        ssize_t n = write(2, v.data() + done, v.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
}

}  // namespace

str enter_working_directory(const str& dir) {
    std::string path = dir.to_string();
    if (path.find('\0') != std::string::npos) return str("the name holds a NUL byte");
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // A new working directory holds passwords and keys: owner only.
        std::string acc;
        size_t i = 0;
        if (path[0] == '/') acc = "/", i = 1;
        while (i <= path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) {
                if (!acc.empty() && acc != "/") acc += '/';
                acc.append(path, i, j - i);
                if (mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST)
                    return str::format("cannot create %S: %S", acc.c_str(), strerror(errno));
            }
            i = j + 1;
        }
    }
    if (chdir(path.c_str()) != 0) return str(strerror(errno));
    return str();
}

str usage_text() {
    str text;
    for (const char* line : usage_lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void print_usage() { write_stderr(usage_text()); }

command_options parse_command_line(int argc, const char* const* argv) {
    command_options o;
    for (int i = 1; i < argc; i++) {
        str arg(argv[i]);
        bool has_value = i + 1 < argc;
        str value = has_value ? str(argv[i + 1]) : str();
        if (has_value && arg == "--http-port") {
            o.http_port = value.to_int();
            i++;
        } else if (has_value && arg == "--https-port") {
            o.https_port = value.to_int();
            i++;
        } else if (has_value && arg == "--http-dir") {
            http_override_directory = directory_with_separator(value);
            i++;
        } else if (has_value && arg == "--log") {
            o.log_level = value.to_int();
            i++;
        } else if (has_value && arg == "--config") {
            settings_file_name = value;
            i++;
        } else if (has_value && arg == "--pidfile") {
            o.pid_file = value;
            i++;
        } else if (has_value && arg == "--prompts") {
            // Taken relative to the directory current now: a later "--dir"
            // does not move it. Not in the usage text, which stays as it
            // was; run.sh and the README name it.
            o.prompt_source = absolute_path(value);
            i++;
        } else if (has_value && arg == "--default") {
            default_config_name = value;
            i++;
        } else if (has_value && arg == "--dir") {
            // The process must never spread its files over whatever
            // directory it was started from: a directory that cannot be
            // made or entered ends the start with the reason.
            str reason = value.empty() ? str() : enter_working_directory(value);
            if (!reason.empty()) {
                o.message = str::format("Cannot use %s as working directory: %s\n", value, reason);
                o.exit_code = 1;
                return o;
            }
            i++;
        } else if (arg == "--no-daemon") {
            run_as_daemon = false;
        } else if (arg == "--no-check-ports") {
            check_ports = false;
        } else if (arg == "--flash") {
            flash_operation = true;
        } else if (has_value && arg == "--ipv4") {
            o.ipv4 = value.equals_nocase("true");
            i++;
        } else if (has_value && arg == "--ipv6") {
            o.ipv6 = value.equals_nocase("true");
            i++;
        } else if (arg == "--version") {
            o.message = str::format("Version: %S\n", version_text);
            o.exit_code = 0;
            return o;
        } else {
            o.message = str::format("Error parsing %s\n", arg) + usage_text();
            o.exit_code = 1;
            return o;
        }
    }
    return o;
}

unsigned affinity_mask_of(const str& setting) {
    str text = setting.trim(str(" \t"));
    return text.is_integer() ? text.to_uint() : 0u;
}

void set_media_thread_priority() {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0) {
        if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str("Could not set scheduling priority"), str::null);
    } else if (log_enabled(LOG_GENERAL, 5)) {
        write_log(LOG_GENERAL, 5, str::format("Set scheduling priority to %d", p.sched_priority), str::null);
    }
}

void set_process_affinity() {
    str setting = get_setting(s_affinity_mask);
    unsigned mask = affinity_mask_of(setting);
    // No mask leaves the thread where the system put it: pinning by default
    // would put the media threads of several exchanges, or of other
    // real-time work on the machine, all on processor 0.
    if (mask == 0) {
        if (setting.trim(str(" \t")).empty()) {
            if (log_enabled(LOG_GENERAL, 5))
                write_log(LOG_GENERAL, 5, str("Process affinity left unchanged"), str::null);
        } else if (log_enabled(LOG_GENERAL, 2)) {
            write_log(LOG_GENERAL, 2,
                      str::format("affinity_mask %s names no processor, affinity left unchanged", setting),
                      str::null);
        }
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int bit = 0; bit < 32; bit++)
        if (mask & (1u << bit)) CPU_SET(bit, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
        if (log_enabled(LOG_GENERAL, 5))
            write_log(LOG_GENERAL, 5, str::format("Set process affinity to %d", (int)mask), str::null);
    } else if (log_enabled(LOG_GENERAL, 2)) {
        write_log(LOG_GENERAL, 2, str::format("Set process affinity to %d failed", (int)mask), str::null);
    }
}
