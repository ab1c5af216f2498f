// Configuration load, in-place restart and the start-up steps of the stored
// configuration (see restart.h).
#include "frame/restart.h"

#include "admin/upkeep.h"
#include "calls/coline_release.h"
#include "config/db_load.h"
#include "config/export.h"
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/time.h"
#include "cti/config_load.h"
#include "frame/command_line.h"
#include "frame/main_loop.h"
#include "sipserver/ports.h"
#include "frame/sanity_check.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_topology_commands.h"
#include "messaging/email_service.h"
#include "provisioning/provisioning_start.h"
#include "provisioning/http_client.h"
#include "security/builtin_certificate.h"
#include "security/security_state.h"
#include "sipserver/server_threads.h"
#include "core/server_lock.h"
#include "config/phone_number.h"

bool frame_active = false;

namespace {


// Setting index of each log facility switch and the facility it switches.
struct facility_switch {
    int setting;
    int facility;
};
const facility_switch facility_switches[] = {
    {11, 0}, {12, 1}, {13, 2}, {14, 3}, {15, 4}, {16, 5}, {17, 6}, {18, 7},
    {19, 14}, {20, 8}, {21, 9}, {22, 10}, {23, 11}, {24, 12}, {25, 13},
};

void apply_log_settings() {
    set_log_level(get_setting(s_log_level).to_int());
    set_log_file_name(get_setting(s_log_filename));
    set_log_length(get_setting(s_log_length).to_int());
    for (const facility_switch& f : facility_switches)
        set_log_facility(f.facility, get_setting(f.setting) != "false");
    set_syslog_server(get_setting(s_syslog_server_ip));
    // A foreground process shows its log on the terminal as well.
    if (!run_as_daemon) set_log_to_stderr(true);
}

// Ends every call of the call-control half: the legs' CO lines are freed
// after both tables are empty.
void drop_calls() {
    std::vector<int32_t> former = legs.select_all(all_rows, 0, false);
    legs.clear();
    cobjs.clear();
    for (int leg : former) coline_release_leg(leg);
}

// The tables that start-up reads later in the background. After a restore
// their directories may hold restored row files while the tables are empty;
// read them again at once, so new rows cannot take the ids of restored
// files and overwrite them.
void reread_large_tables() {
    table* const large[] = {&cdrt, &cdre, &cdri, &rates, &adrbook};
    for (table* t : large)
        if (t->column_count() > 0) read_table(*t, str(table_name(*t)), 0, 0);
}

// The monotonic clock's value as the registrations table keeps it: sixteen
// lower-case hex digits, least significant byte first.
str monotonic_hex(rtimestamp t) { return timestamp((uint64_t)t.value).to_hex(); }

}  // namespace

void load_configuration() {
    load_settings();
    load_database();
    apply_log_settings();
    drop_calls();
    if (!frame_active) return;
    database_sanity_check();
    restore_runtime_state();
    refresh_all_domain_account_indexes();
}

void restore_runtime_state() {
    timestamp now = timestamp::now();
    rtimestamp mono = rtimestamp::now();
    for (int r : registrations.select_all(all_rows, 0, false)) {
        if (registrations.get(r, str("date")).empty()) continue;
        str ad = registrations.get(r, str("ad"));
        if (ad.empty()) {
            delete_registration(r);
            continue;
        }
        timestamp expiry = timestamp::from_text(ad);
        int64_t remaining = ((int64_t)expiry.value - (int64_t)now.value) / 1000;
        if (remaining <= 0) {
            delete_registration(r);
            continue;
        }
        rtimestamp due = mono + rtimestamp((int64_t)remaining * 1000000000);
        registrations.set(r, str("date"), monotonic_hex(due), false, true);
    }
    regidx.clear();
    for (int e : extensions.select_all(all_rows, 0, false)) extensions.set(e, str("avail"), str(), true, true);
    for (int a : accesslist.select_all(all_rows, 0, false)) {
        str address = parse_ip_address(accesslist.get(a, str("adr")));
        int mask = accesslist.get(a, str("mask")).to_int();
        add_to_bw_list(address, mask, accesslist.get(a, str("type")) == "true" ? bw_white : bw_black);
    }
}

void restart_system() {
    drop_calls();
    srv_reset();
    load_configuration();
    reread_large_tables();
    // Before the main loop runs (the default configuration restored at the
    // first start) the ports are left to the main loop and the SIP thread,
    // which open them once start-up has put the command line's ports back.
    if (frame_active && main_loop_running) {
        open_web_ports();
        {
            mutex_holder h(srv_run_mutex);
            open_sip_ports();
        }
        // The main loop may be waiting on listeners that were just replaced.
        wake_main_loop();
    }
    send_admin_email(s_email_restart_system, str("Restart"), str("System restart"), str());
    log_general(0, str("Restart"));
}

// Whether a record holds the public key of the built-in CA.
static bool is_builtin_ca(const certificate& c) {
    static const str builtin_modulus = [] {
        certificate ca;
        ca.set_pem(certificate::c_default, str(builtin_ca_certificate), str());
        return ca.modulus;
    }();
    return !c.modulus.empty() && c.modulus == builtin_modulus;
}

void load_certificate_table() {
    std::vector<int> unnamed;
    std::vector<str> client_issuers;
    int stored = 0;
    for (int row : certificates.select_all(all_rows, 0, false)) {
        str subject = certificates.get(row, str("subject")).trim(str(" \t\r\n"));
        if (subject.empty()) {
            unnamed.push_back(row);
            continue;
        }
        str type = certificates.get(row, str("type"));
        certificate c = certificate::store(type, subject, certificates.get(row, str("public")),
                                           certificates.get(row, str("private")));
        stored++;
        if (type == certificate::c_client && is_builtin_ca(c)) {
            // A table from an older installation may trust the built-in CA
            // for clients; anyone holding the built-in key could log in.
            certificate::remove(type, subject);
            if (log_enabled(LOG_TLS, 2))
                write_log(LOG_TLS, 2, str::format("Certificate: the built-in CA is not trusted for clients (%s)", subject),
                          str::null);
            continue;
        }
        if (type == "client") client_issuers.push_back(c.issuer);
    }
    for (int row : unnamed) certificates.delete_row(row);
    if (stored == 0) {
        // The built-in CA is trusted for servers only: every installation
        // holds the built-in key, so a client presenting the built-in
        // certificate proves nothing.
        int row = certificates.create_row(false);
        certificates.set(row, str("public"), str(builtin_ca_certificate), false, false);
        certificates.set(row, str("type"), certificate::c_server, false, false);
        certificates.set(row, str("subject"), str(builtin_ca_name), true, true);
        load_certificate_table();
        return;
    }
    tls_distinguished_names = client_issuers;
}

void normalize_address_book() {
    for (int row = 0; row <= adrbook.get_next_id(); row++) {
        if (!adrbook.has_row(row)) continue;
        int domain = adrbook.get(row, str("domain")).to_int();
        str canonical = normalize_phone_number(domain, adrbook.get(row, str("display_number")));
        if (canonical != adrbook.get(row, str("number"))) adrbook.set(row, str("number"), canonical, true, true);
    }
}

void ensure_default_domain() {
    if (domains.row_count() == 0) create_initial_configuration(str());
}

void create_initial_configuration(const str& address) {
    if (!address.empty()) {
        http_get_url(str(), address, config_load_web_callback);
        return;
    }
    // Only a default archive on disk at a first start: restoring the one
    // stored in the program cleans the settings file away (it brings none)
    // and would lose the settings an installation was started with.
    if (!default_config_name.empty() && file_not_empty(default_config_name)) {
        restore_default_configuration();
        // A first start must leave a usable exchange: when the default
        // configuration is missing or brought no domain, fall through to
        // the plain first domain.
        if (domains.row_count() > 0) {
            // Its domains are new domains all the same: what the document
            // leaves empty of a created domain's star codes and defaults
            // (voicemail by *97, the mailbox time-out, ...) is filled in.
            for (int d = domains.first_row_id(); d != 0; d = domains.next_row_id(d)) complete_domain_defaults(d);
            return;
        }
    }
    log_general(0, str("Creating default domain"));
    create_domain(str("localhost"), str());
}
