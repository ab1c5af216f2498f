// Program entry and start-up sequence (see startup.h).
#include "frame/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "codecs/codec_start.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/table_writer.h"
#include "config/web_pages.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/syslog.h"
#include "core/time.h"
#include "core/udp.h"
#include "web/brand.h"
#include "frame/command_line.h"
#include "frame/main_loop.h"
#include "frame/prompt_install.h"
#include "frame/restart.h"
#include "frame/work_directory.h"
#include "media/call_port.h"
#include "media/media_counts.h"
#include "provisioning/provisioning_start.h"
#include "security/security_state.h"
#include "voice/scheduled_jobs.h"
#include "web/web_server_state.h"
#include "webpages/translation.h"

namespace {

void log1(const str& text) {
    if (log_enabled(LOG_GENERAL, 1)) write_log(LOG_GENERAL, 1, text, str::null);
}

void write_all(int fd, const str& text) {
    std::string_view v = text.view();
    size_t done = 0;
    while (done < v.size()) {
        ssize_t n = write(fd, v.data() + done, v.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
}

// SIGTERM and SIGINT (kill by the pid file, Ctrl-C) end the process only
// after the log records already filed have reached the log file: they are
// blocked in every thread and taken by one thread of their own. Blocked from
// the first step of the start-up, before any thread exists, so every thread
// inherits the mask; a signal that comes before the taker runs waits for it.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void* take_stop_signal(void*) {
    sigset_t set = stop_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    if (log_enabled(LOG_GENERAL, 1))
        write_log(LOG_GENERAL, 1, str::format("Stopping on signal %d", sig), str::null);
    // Table changes queued for the disk are written before the end (a
    // failure among them still reaches the log below).
    stop_table_writer();
    log_flush();
    _exit(0);
}

void start_stop_signal_taker() {
    pthread_t t;
    if (pthread_create(&t, nullptr, take_stop_signal, nullptr) == 0)
        pthread_detach(t);
    else {
        // Without the taker the signals end the process as they always did.
        sigset_t set = stop_signals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

// Fork in daemon mode. Returns in the child only.
void daemonize(const str& pid_file) {
    detach_standard_streams();
    pid_t child = fork();
    if (child < 0) exit(2);
    if (child > 0) {
        if (!pid_file.empty()) write_pid_file(str(pid_file).c_str(), (int)child);
        _exit(0);
    }
}

bool ipv6_usable() {
    UDP probe;
    bool ok = probe.open(0, str((char)0, 16), false);
    probe.close();
    return ok;
}

void log_working_directory() {
    char buf[1024];
    const char* dir = getcwd(buf, sizeof buf) ? buf : "";
    log1(str::format("Working Directory is %S", dir));
}

}  // namespace

bool detach_standard_streams() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return false;
    for (int std_fd = 0; std_fd <= 2; std_fd++)
        if (fd != std_fd) dup2(fd, std_fd);
    if (fd > 2) close(fd);
    return true;
}

void seed_random_generator() {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned seed = 0;
    for (int i = 0; i < 4; i++) {
        unsigned char b = 0;
        if (read(fd, &b, 1) != 1) b = 0;
        seed = (seed << 8) | b;
    }
    close(fd);
    srand(seed);
}

bool write_pid_file(const char* path, int pid) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    str text(pid, 0);
    std::string_view v = text.view();
    bool ok = write(fd, v.data(), v.size()) == (ssize_t)v.size();
    close(fd);
    return ok;
}

int tolvard_main(int argc, char** argv) {
    command_options options = parse_command_line(argc, argv);
    if (options.exit_code >= 0) {
        write_all(2, options.message);
        return options.exit_code;
    }
    // Two processes on one directory would overwrite each other's rows:
    // the second one stops before it reads or writes anything.
    str busy = lock_working_directory();
    if (!busy.empty()) {
        char buf[1024];
        const char* dir = getcwd(buf, sizeof buf) ? buf : ".";
        write_all(2, str::format("Cannot use working directory %S: %s\n", dir, busy));
        return 1;
    }
    sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (!run_as_daemon) write_all(2, str("Starting up\n"));
    open_syslog();
    syslog_message(str("Starting up"));
    seed_random_generator();
    if (run_as_daemon) daemonize(options.pid_file);
    // In the foreground the pid file is written too, so the process can be
    // stopped by its pid file however it was started.
    else if (!options.pid_file.empty()) write_pid_file(str(options.pid_file).c_str(), (int)getpid());
    note_lock_owner((int)getpid());
    rtimestamp::init();
    system_ipv4 = options.ipv4;
    system_ipv6 = options.ipv6;
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    start_stop_signal_taker();
    if (system_ipv6) system_ipv6 = ipv6_usable();
    log_up = true;
    aes_init_tables();
    load_trusted_certificates();
    frame_active = true;
    clear_interrupted_first_configuration();
    // Before the settings load, which scans the prompt folders; logged once
    // the load has set the log up.
    std::vector<prompt_note> prompt_notes;
    // "--prompts" names the folder; without it the build's or the
    // installation's own, so a plain start is not silent.
    str prompt_source = options.prompt_source;
    if (prompt_source.empty()) prompt_source = default_prompt_source(prompt_notes);
    if (!prompt_source.empty()) install_prompt_files(prompt_source, prompt_notes);
    load_configuration();
    // Overrides for this run only: stored without saving.
    auto apply_run_overrides = [&options] {
        if (options.log_level >= 0) set_log_level(options.log_level);
        if (options.http_port != 0) set_setting_for_run(s_ip_http_port, str(options.http_port, 0));
        if (options.https_port != 0) set_setting_for_run(s_ip_https_port, str(options.https_port, 0));
    };
    apply_run_overrides();
    log1(str::format("Starting up version %S", version_text));
    log_prompt_notes(prompt_notes);
    register_stored_files();
    read_network_configuration();
    // The first configuration is applied whole or, after a cut, again.
    // A domain whose row file was damaged is still there: taking the
    // tables for empty would apply the first configuration over the
    // intact accounts.
    if (domains.damaged_row_count() > 0) {
        if (domains.row_count() == 0 && log_enabled(LOG_GENERAL, 0))
            write_log(LOG_GENERAL, 0, str("Start-up: the domains are damaged, no first configuration is applied"),
                      str::null);
    } else {
        bool first = begin_first_configuration();
        ensure_default_domain();
        if (first) end_first_configuration();
    }
    // Restoring the default configuration reloads the settings file, which
    // drops the command line's log level and ports; the main loop opens the
    // ports after this.
    apply_run_overrides();
    init_codecs();
    load_pnp_description(web_pages::get_file_text(get_setting(s_pnp_description)));
    load_ringtones(web_pages::get_file_text(get_setting(s_ring_description)));
    load_time_zones();
    load_dial_plans();
    load_wakeup_calls();
    certificate::load_default();
    load_certificate_table();
    normalize_address_book();
    log_scheduler_precision();
    log_working_directory();
    load_dictionary();
    start_time = rtimestamp::now();
    // Every leg holds four media sockets.
    raise_open_file_limit();
    init_multicast_ports();
    start_storage_retry();
    run_main_loop();
    return 0;
}
