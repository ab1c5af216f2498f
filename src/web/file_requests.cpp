// The dispatcher's branches that answer with a file rather than a page:
// files before any session handling (provisioning directory, recorded
// images, bar graphs, stored files in subdirectories), the remote form
// action "post.htm", the uploads and downloads of telephones, and the
// downloads of a logged-in session.
#include "codecs/wav_reader.h"
#include "config/backup.h"
#include "config/domain_export.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "sipserver/usage_stats.h"
#include "messaging/mailbox_greetings.h"
#include "messaging/voice_messages.h"
#include "provisioning/pnp_files.h"
#include "security/hash_text.h"
#include "security/x509.h"
#include "trunkcalls/mos_graph.h"
#include "voice/attendant_greetings.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/request_dispatch.h"
#include "web/web_constants.h"
#include "web/web_sessions.h"
#include "web/bar_graph.h"

namespace {

// Larger provisioning files are left to the phone branch, which streams
// them from the disk.
constexpr int64_t largest_read_tftp_file = 239999;
// How much of an uploaded file the log line shows.
constexpr int logged_upload_bytes = 512;

// An absent parameter and an empty one look the same to the callers: both come back as an empty
// text.
str parameter(const request_values& v, const char* name) {
    auto it = v.parameters.find(str(name));
    return it == v.parameters.end() ? str() : it->second;
}

// The path's second "/"-segment.
str second_segment(const str& path) {
    // "recordings/a.png" gives "a.png" and "x/y/z" gives "y"; a path without "/" gives an empty
    // text.
    int slash = path.find("/");
    if (slash < 0) return str();
    str rest = path.substr(slash + 1);
    int next = rest.find("/");
    return next < 0 ? rest : rest.left(next);
}

// An empty text is no number, so is_playback_name turns down a bare "personal" or "wf" without
// digits behind it.
bool is_digits(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// The greeting and prompt names the pages play back; nothing else is
// turned into a file name.
bool is_playback_name(const str& name) {
    if (name == "name" || name == "ringback" || name == "wavfile") return true;
    if (name.left(8) == "personal") return is_digits(name.substr(8));
    if (name.left(2) == "wf") return is_digits(name.substr(2));
    return false;
}

// Plays one voice message to the account that owns it. Like the other serve_ functions here, it
// returns false without having sent anything, so the dispatcher can go on with its later steps.
bool serve_message(http_request& r, request_values& v, http_session& s) {
    int msg = parameter(v, "msg").to_int();
    if (msg == 0 || !messages.has_row(msg)) return false;
    int owner = messages.get(msg, str("user")).to_int();
    // Owner 0 is refused before the comparison; otherwise a message without an owner would match a
    // session whose "id" reads as 0.
    if (owner == 0 || owner != s.get_variable(str("id")).to_int()) return false;
    str filename = messages.get(msg, str("filename"));
    if (filename.empty() || !is_safe_relative_path(filename)) return false;
    // The mailbox records GSM, which browsers do not play: the page's
    // player gets the same sound as 16-bit PCM.
    str audio = wav_as_pcm(read_file(filename, true));
    // This test comes before sending and marking, so a message whose sound could not be produced
    // stays new.
    if (audio.empty()) return false;
    r.send_content(audio, str("audio/wav"), str(), true);
    // Only a message still flagged as new is marked, and by its call id rather than its row
    // number.
    if (messages.get(msg, str("new")) == "true") mark_messages_heard(messages.get(msg, str("callid")));
    return true;
}

// The name is checked before it gets near a file. The account's type then picks the reader:
// extensions have greetings, attendants have recordings, and for another type the audio stays
// empty and the request is not answered here.
bool serve_playback(http_request& r, request_values& v, http_session& s) {
    int account = s.get_variable(str("id")).to_int();
    str file = parameter(v, "file");
    if (account == 0 || !is_playback_name(file)) return false;
    str type = users.get(account, str("type"));
    str audio;
    if (type == "extensions") audio = read_greeting_file(account, file);
    else if (type == "attendants") audio = read_attendant_recording(account, file);
    if (audio.empty()) return false;
    r.send_content(wav_as_pcm(audio), str("audio/wav"), str(), true);
    return true;
}

// Reads only the "public" column of the row and sends the first certificate found in it. The
// administrator check is made by serve_session_download before the call.
bool serve_certificate(http_request& r, request_values& v) {
    int row = parameter(v, "id").to_int();
    if (!certificates.has_row(row)) return false;
    certificate c;
    c.set_pem(certificate::c_server, certificates.get(row, str("public")), str());
    r.send_content(c.first_certificate(), str("application/x-x509-ca-cert"), str(), true);
    return true;
}

bool serve_domain_archive(http_request& r, request_values& v) {
    str given = parameter(v, "domain");
    // An integer that is an existing row number wins; other texts are looked up as a domain name.
    // "12" therefore means row 12 if there is one, else a domain named "12".
    int domain = given.is_integer() && domains.has_row(given.to_int()) ? given.to_int() : find_domain(given);
    if (domain == 0) return false;
    str archive = export_domain(domain);
    if (archive.empty()) return false;
    r.send_content(archive, str("application/x-tar"), str(), true);
    return true;
}

// Sends the content as it is, without the test for empty content that the other senders make, so
// the callers count the request as answered in each case.
void send_generated(http_request& r, const str& content, const char* type) {
    r.send_content(content, str(type), str(), true);
}

}  // namespace

// Reads small files whole into memory. The name check comes first because the path goes to the
// disk unchanged.
bool serve_provisioning_directory_file(http_request& r, request_values& v) {
    if (!is_safe_file_name(v.path)) return false;
    int64_t size = file_size(v.path);
    // A missing or empty file is passed on just like one that is too large: 239999 bytes are still
    // sent from here, 240000 are not.
    if (size <= 0 || size > largest_read_tftp_file) return false;
    str content = read_file(v.path, true);
    if (content.empty()) return false;
    r.send_content(content, mime_type_of(v.path), str(), true);
    return true;
}

// The file is opened by the second path segment alone, directly below "recordings/", so deeper
// directories cannot be reached.
bool serve_recording_image(http_request& r, request_values& v) {
    str name = second_segment(v.path);
    // Only pictures: the recordings directory also holds voicemail.
    if (!is_safe_file_name(v.path) || !is_safe_file_name(name) || mime_type_of(name).left(6) != "image/") return false;
    str content = read_file(str("recordings/") + name, true);
    if (content.empty()) return false;
    r.send_content(content, mime_type_of(v.path), str(), true);
    return true;
}

// The text to draw is the second segment up to its first dot: "x/120.bmp" draws "120". The request
// is answered in every case, even with an empty word.
bool serve_bar_graph(http_request& r, request_values& v) {
    str word = second_segment(v.path);
    int dot = word.find(".");
    if (dot >= 0) word = word.left(dot);
    r.send_content(bar_graph_bmp(word), str("image/bmp"), str(), true);
    return true;
}

// Unlike the disk files above, the stored text brings its own modification time, which
// get_file_text fills in and the response passes on.
bool serve_stored_subdirectory_file(http_request& r, request_values& v) {
    if (!is_safe_file_name(v.path)) return false;
    str last_modified;
    str content = web_pages::get_file_text(v.path, &last_modified, 0, 0);
    if (content.empty()) return false;
    r.send_content(content, mime_type_of(v.path), last_modified, true);
    return true;
}

// Runs one form action for a caller without a login: the administrator's name and password come as
// parameters, a temporary administrator session is created, the form handler runs under it, and
// the session is removed again. The request ends here whether or not the credentials match.
bool handle_remote_form_action(http_request& r, request_values& v) {
    r.close_after_send = true;
    str admin_user = get_setting(s_pw_user), admin_pass = get_setting(s_pw_pass);
    str file = parameter(v, "file");
    // The tests for empty settings matter: an unset administrator name would equal a missing
    // "user" parameter. The stored password is an MD5 hex text, so the given one is hashed before
    // the comparison.
    bool authorised = !admin_user.empty() && !admin_pass.empty() && !file.empty() &&
                      parameter(v, "user") == admin_user && md5_hex(parameter(v, "pass")) == admin_pass;
    if (!authorised) {
        // Guessing the administrator password costs the guesser time.
        r.slowdown(5);
        // The answer is the same whichever condition failed, so it does not tell a wrong password
        // from a missing "file".
        r.send_error_page(str("404 Not Found"),
                          str("Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to "
                              "specify which file to fetch"));
        return true;
    }
    http_session prototype(0);
    prototype.set_variable(str("lang"), get_web_language());
    prototype.set_variable(str("type"), str("admin"));
    // Domain and account are optional. The account is searched only inside the domain that was
    // found, so "account" without a valid "domain" has no effect. "id" and "name" both take the
    // account's row number, "ext" its textual id.
    int domain = find_domain(parameter(v, "domain"));
    if (domain) {
        prototype.set_variable(str("domain"), str::format("%d", domain));
        str account_name = parameter(v, "account");
        int account = account_name.empty() ? 0 : find_user(domain, account_name, false);
        if (account) {
            prototype.set_variable(str("id"), str::format("%d", account));
            prototype.set_variable(str("ext"), users.get(account, str("id")));
            prototype.set_variable(str("name"), str::format("%d", account));
        }
    }
    // handle_form is given no session, so the new id is put into the request for the length of the
    // call.
    str id = random_string(20);
    create_http_session(prototype, id);
    str previous = r.session_id;
    r.session_id = id;
    r.handle_form(file, v.parameters);
    // The session lived for this one action only.
    remove_http_session(id);
    // Without this the request would keep the id of a session that no longer exists.
    r.session_id = previous;
    return true;
}

// Takes requests below "tftp/" from any client, and other paths only from user agents known as
// telephones. Once taken, a request is answered here, also when it is refused.
bool handle_phone_request(http_request& r, request_values& v) {
    bool tftp = v.directory == "tftp";
    if (!tftp && !is_pnp_user_agent(v.user_agent)) return false;
    str name;
    if (tftp) {
        // Below "tftp/" the name is what follows the first "/"; for a telephone it is the whole
        // path without slashes at either end.
        int slash = v.path.find("/");
        name = slash < 0 ? str() : v.path.substr(slash + 1);
    } else {
        name = v.path;
        while (!name.empty() && name.at(0) == '/') name = name.substr(1);
        while (!name.empty() && name.at(name.length() - 1) == '/') name = name.left(name.length() - 1);
    }
    bool safe = is_safe_file_name(name);
    if (v.method == "PUT") {
        str body = get_message_body(v.message);
        // Logged before the permission check, so refused uploads show up too.
        if (log_enabled(LOG_TFTP, 6))
            write_log(LOG_TFTP, 6, str::format("PnP: Receive %s:", name),
                      body.length() > logged_upload_bytes ? body.left(logged_upload_bytes) : body);
        // Writing needs both the setting at exactly "true" and an acceptable name; either one
        // missing gives the same 403. A failed write gives 500, and success an empty answer.
        if (get_setting(s_tftp_write) != "true" || !safe) {
            r.send_status(403, str("Forbidden"), str("text/plain"), str());
        } else if (!write_file(body, str("tftp/") + name)) {
            r.send_status(500, str("Internal Server Error"), str("text/plain"), str());
        } else {
            r.send_content(str(), str(), str(), false);
        }
        return true;
    }
    // A file present on the disk takes precedence over what serve_pnp_file would answer.
    if (safe && r.serve_disk_file(str("tftp/") + name, str("application/octet-stream"))) return true;
    r.serve_pnp_file(name, v.message, v.parameters);
    return true;
}

// Without a session nothing is served. Messages and playback are open to every session, since
// their functions check the account themselves; all the other downloads need an administrator.
bool serve_session_download(http_request& r, request_values& v) {
    http_session* s = r.current_session();
    if (!s) return false;
    const str& page = v.page_name;
    bool admin = is_admin_session(s);
    if (page == "message.wav") return serve_message(r, v, *s);
    if (page == "playback.wav") return serve_playback(r, v, *s);
    // For other sessions this is false, so the request counts as unanswered rather than refused.
    if (page == "certificate.cert") return admin && serve_certificate(r, v);
    if (page == web::c_pbx_tar) {
        if (!admin) return false;
        send_generated(r, backup_configuration(), "application/x-tar");
        return true;
    }
    if (page == web::c_domain_tar) return admin && serve_domain_archive(r, v);
    // Guards the whole chain of graphs below; a new graph added there needs no check of its own.
    if (!admin) return false;
    if (page == web::c_performance_bmp) send_generated(r, draw_cpu_graph(), "image/bmp");
    else if (page == web::c_calls_bmp) send_generated(r, draw_named_usage_graph(str()), "image/bmp");
    else if (page == web::c_registrations_bmp) send_generated(r, draw_registration_graph(), "image/bmp");
    else if (page == web::c_mos_bmp) send_generated(r, render_mos_graph(true), "image/bmp");
    else return false;
    return true;
}
