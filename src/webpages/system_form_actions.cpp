// The administrator's actions of the system pages: configuration restore,
// fetch and upload, dumps, the host and service commands, the log, the
// certificates and the IP access list; the edited pages, translations,
// plug-and-play descriptions and music-on-hold sources; the settings form.
//
// Runs on the web connection's thread with main_mutex held (the form
// handler); the form handler has checked the administrator rights of every
// key here except "templates" and "translation", which check them below.
#include <ctime>

#include "admin/editor_answers.h"
#include "admin/html_rows.h"
#include "config/backup.h"
#include "config/export.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/tar.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/syslog.h"
#include "messaging/system_email.h"
#include "provisioning/date_formats.h"
#include "provisioning/pnp_files.h"
#include "config/ringtone_entries.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/form_handler.h"
#include "webpages/moh_form.h"
#include "webpages/settings_form.h"
#include "webpages/installed_actions.h"

namespace {

// The host's system log gets the line; the exchange's own log gets it too,
// so the web log shows who restored or fetched a configuration.
void system_event(const str& text) {
    syslog_message(text);
    log_web(2, text);
}

// Session ids in logs: a prefix only, never the whole cookie.
str session_for_log(const http_request& request) { return short_session_id(request.session_id); }

str field(const form_action_call& call, const char* name) { return form_value(call.form, name); }

// A path from a form or a setting: only a relative path inside the working
// directory; anything else is refused with a log line (empty result).
str confined_path(const str& name, const char* what) {
    str path = confine_to_working_directory(name);
    if (path.empty()) log_web(1, str::format("%s: %s refused, not a path inside the working directory", what, name));
    return path;
}

void upload_file(const form_action_call& call) {
    str content = field(call, "file");
    if (content.empty()) return;
    str name = field(call, "name");
    str path = confined_path(name, "Upload");
    if (path.empty()) return;
    write_file(content, path);
    if (log_enabled(LOG_GENERAL, 0))
        write_log(LOG_GENERAL, 0, str::format("Uploaded file %s (%d bytes)", name, content.length()), str::null);
}

bool is_builtin_ca(const certificate& c) {
    static const str builtin_modulus = [] {
        certificate ca;
        ca.set_pem(certificate::c_default, str(builtin_ca_certificate), str());
        return ca.modulus;
    }();
    return !c.modulus.empty() && c.modulus == builtin_modulus;
}

void import_certificate(const form_action_call& call) {
    str private_pem = field(call, "private"), public_pem = field(call, "public"), type = field(call, "type");
    certificate c;
    c.set_pem(certificate::c_default, public_pem, private_pem);
    // The name the store and the TLS server look certificates up by.
    str subject = c.common_name;
    if (subject.empty()) {
        log_web(5, str("Certificate import: nothing could be read from the certificate text"));
        return;
    }
    // Every installation holds the built-in CA's key: trusted for clients it
    // would let anyone log in (start-up drops such a row as well).
    if (type == certificate::c_client && is_builtin_ca(c)) {
        log_web(2, str::format("Certificate import: the built-in CA is not trusted for clients (%s)", subject));
        return;
    }
    int row = certificates.find2(str("subject"), subject, str("type"), type);
    if (row == 0) {
        row = certificates.create_row(true);
        certificates.set(row, str("subject"), subject, false, false);
    }
    certificates.set(row, str("private"), private_pem, false, false);
    certificates.set(row, str("public"), public_pem, false, false);
    certificates.set(row, str("type"), type, true, true);
    certificate::store(type, subject, public_pem, private_pem);
    log_web(5, str::format("Certificate for %s imported as %s", subject, type));
}

void delete_certificate(const form_action_call& call) {
    int row = field(call, "deletecert").to_int();
    if (row <= 0 || !certificates.has_row(row)) return;
    str subject = certificates.get(row, str("subject"));
    if (subject.empty()) return;
    certificate::remove(certificates.get(row, str("type")), subject);
    certificates.delete_row(row);
}

// A decimal prefix length: digits only; -1 otherwise.
int prefix_length(const str& text) {
    if (text.empty() || text.length() > 3) return -1;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return -1;
    return text.to_int();
}

// The binary address of an access-list entry: a dotted quad, or IPv6 text
// (in brackets or not); empty for anything else, which the lenient parser
// would otherwise turn into some address.
str access_address(const str& text) {
    str t = text.trim(str(" \t"));
    if (is_dotted_quad(t)) return parse_ip_address(t);
    if (t.length() >= 2 && t.at(0) == '[' && t.at(t.length() - 1) == ']') t = t.substr(1, t.length() - 2);
    if (t.find(":") < 0) return str();
    for (int i = 0; i < t.length(); i++) {
        unsigned c = t.at(i);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok) return str();
    }
    str a = parse_ip_address(t);
    return a.length() == 16 ? a : str();
}

void add_access_entry(const form_action_call& call) {
    str address = access_address(field(call, "ip"));
    int mask = prefix_length(field(call, "netmask"));
    bool white = field(call, "type") == "true";
    bool valid = (address.length() == 4 && mask >= 0 && mask < 33) || (address.length() == 16 && mask >= 0 && mask < 129);
    if (!valid) return;
    str adr = ip_to_text(address, true);
    str mask_text = str::format("%d", mask);
    int row = accesslist.find2(str("adr"), adr, str("mask"), mask_text);
    if (row == 0) {
        row = accesslist.create_row(false);
        accesslist.set(row, str("adr"), adr, false, false);
        accesslist.set(row, str("mask"), mask_text, false, false);
    }
    add_to_bw_list(address, mask, white ? bw_white : bw_black);
    accesslist.set(row, str("reason"), str(), false, false);
    accesslist.set(row, str("expires"), str(), false, false);
    accesslist.set(row, str("type"), str(white ? "true" : "false"), true, true);
}

void delete_access_entry(const form_action_call& call) {
    int row = field(call, "da").to_int();
    if (row <= 0 || !accesslist.has_row(row)) return;
    str address = parse_ip_address(accesslist.get(row, str("adr")));
    remove_from_bw_list(address, accesslist.get(row, str("mask")).to_int());
    accesslist.delete_row(row);
}

void store_edited_page(http_request& request, const form_action_call& call) {
    if (!is_admin_session(request.current_session())) return;
    str date = format_gmt_date((int64_t)time(nullptr));
    str page = field(call, "page"), domain = field(call, "domain"), user = field(call, "user");
    str content = field(call, "content");
    int row = webpages.find3(str("name"), page, str("domain"), domain, str("user"), user);
    if (row == 0) {
        row = webpages.create_row(false);
        webpages.set(row, str("name"), page, false, false);
        webpages.set(row, str("domain"), domain, false, false);
        webpages.set(row, str("user"), user, false, false);
    }
    webpages.set(row, str("timestamp"), date, false, false);
    webpages.set(row, str("editor"), str(), false, false);
    webpages.set(row, str("content"), content, true, true);
    if (page == get_setting(s_pnp_description)) load_pnp_description(content);
    else if (page == get_setting(s_ring_description)) load_ringtones(content);
}

// The e-mail page's test: one short mail through the spool with the saved
// server settings, to the address given or else to the administrator's
// list; the delivery counters of the status pages tell how it went.
void send_test_email(const form_action_call& call) {
    str to = field(call, "email_test_to");
    if (to.empty()) to = get_setting(s_email_list_performance);
    if (to.empty()) {
        log_web(2, str("Test e-mail: no address given"));
        return;
    }
    log_web(3, str::format("Test e-mail to %s", to));
    send_system_email(to, str("Test e-mail"),
                      str::format("This is a test e-mail of the telephone system, sent through %s.", get_setting(s_email_smtp)),
                      str());
}

void save_pnp_parameters(const form_action_call& call) {
    for (const auto& [name, value] : call.form) {
        int row = pnp_parms.find(str("name"), name);
        if (row != 0) pnp_parms.set(row, str("value"), value, true, true);
    }
}

// Writes a description to "html/" followed by the setting's file name; false
// when the name leads out of the working directory (nothing written). A
// failed write is logged by write_file; the text is loaded all the same.
bool write_description(int setting, const str& text) {
    str path = confined_path(str("html/") + get_setting(setting), "Description");
    if (path.empty()) return false;
    write_file(text, path);
    return true;
}

void load_descriptions(const form_action_call& call) {
    str pnp = field(call, "pnp"), ringtones = field(call, "ringtones");
    if (!pnp.empty() && write_description(s_pnp_description, pnp)) load_pnp_description(pnp);
    if (!ringtones.empty() && write_description(s_ring_description, ringtones)) load_ringtones(ringtones);
}

// The restore cleans the working directory and reads the settings file
// again: an archive without one would reset every setting to its default,
// the administrator's password among them (the shipped default archive holds
// none). Such an archive gets the running settings file added (true); any
// other archive stays as it came (one the restore cannot read is refused
// there, unchanged).
bool add_running_settings(str& archive) {
    str settings_path = confine_to_working_directory(settings_file_name);
    if (settings_path.empty() || archive.left(5) == "<?xml") return false;
    tar_archive copy;
    tar_walker walk(archive);
    tar_entry e;
    bool any = false;
    while (walk.next(e)) {
        if (e.name.empty() && e.zero_block) continue;
        if (e.name.empty() || !e.length_valid || !e.checksum_valid || e.truncated) return false;
        if (e.type == '5' && e.length == 0) {
            copy.add_directory(e.name);
        } else if (e.type == '0' && e.length >= 1) {
            if (confine_to_working_directory(e.name) == settings_path) return false;
            copy.add_file(e.name, e.content);
        } else {
            return false;
        }
        any = true;
    }
    if (!any) return false;
    copy.add_file_from_disk(settings_file_name);
    archive = copy.finish();
    log_web(2, str("Restore config: the archive holds no settings file, the running one is kept"));
    return true;
}

void restore_archive(str archive) {
    add_running_settings(archive);
    load_configuration_tar(archive);
}

void restore_default(http_request& request) {
    system_event(str::format("Restore default config (session=%s)", session_for_log(request)));
    str content = read_file(default_config_name, true);
    if (content.empty()) content = web_pages::get_file_text(default_config_name);
    if (add_running_settings(content)) {
        load_configuration_tar(content);
        save_settings();
        return;
    }
    restore_default_configuration();
}

void request_configuration(http_request& request, const form_action_call& call) {
    str url = field(call, "pnp_uri");
    // Without an address the start-up path would restore the default
    // configuration over the running one; that is the "restore" action's.
    if (url.empty()) {
        log_web(2, str("Request config: no address given"));
        return;
    }
    system_event(str::format("Request config from %s (session=%s)", url, session_for_log(request)));
    configuration_request(url);
}

}  // namespace

bool run_system_form_action(http_request& request, const form_action_call& call, bool& answered) {
    answered = false;
    str key(call.key);
    http_session* session = request.current_session();
    if (key == "save") {
        str refused = save_system_settings(call.form);
        // The page (its header) says what was refused; the marks go with
        // the next request.
        if (!refused.empty() && session) {
            session->set_variable(str("bad_number"), str("true"));
            session->set_variable(str("bad_setting"), refused);
        }
    } else if (key == "savetar") {
        str archive = field(call, "tar");
        if (archive.empty()) return true;
        system_event(str::format("Restore config (%d bytes, session=%s)", archive.length(), session_for_log(request)));
        restore_archive(archive);
    } else if (key == "restore") {
        restore_default(request);
    } else if (key == "getconfig") {
        request_configuration(request, call);
    } else if (key == "upload") {
        upload_file(call);
    } else if (key == "dump") {
        dump_everything();
    } else if (key == "quickdump") {
        quick_dump();
    } else if (key == "restart") {
        reboot_action();
    } else if (key == "shutdown") {
        power_off_action();
    } else if (key == "pbxstop") {
        stop_exchange_action();
    } else if (key == "pbxrestart") {
        restart_exchange_action();
    } else if (key == "upgradepbx") {
        upgrade_exchange_action();
    } else if (key == "restartsysservice") {
        restart_services_action();
    } else if (key == "clearlog") {
        clear_log();
    } else if (key == "testemail") {
        send_test_email(call);
    } else if (key == "importcert") {
        import_certificate(call);
    } else if (key == "deletecert") {
        delete_certificate(call);
    } else if (key == "addaccess") {
        add_access_entry(call);
    } else if (key == "da") {
        delete_access_entry(call);
    } else if (key == "templates") {
        store_edited_page(request, call);
    } else if (key == "translation") {
        if (is_admin_session(session)) save_translations(field(call, "content"), field(call, "page"), field(call, "lang"));
    } else if (key == "savepnp") {
        save_pnp_parameters(call);
    } else if (key == "loadcore") {
        load_descriptions(call);
    } else if (key == "savemoh") {
        if (session) {
            save_moh_form(*session, call.form);
            load_moh_form(*session, 0);
        }
    } else if (key == "deletemoh") {
        int row = field(call, "moh").to_int();
        if (row > 0 && mohs.has_row(row)) mohs.delete_row(row);
        if (session) load_moh_form(*session, 0);
    } else if (key == "newmoh") {
        if (session) load_moh_form(*session, 0);
    } else if (key == "editmoh") {
        if (session) load_moh_form(*session, field(call, "editmoh").to_int());
    } else {
        return false;
    }
    return true;
}
