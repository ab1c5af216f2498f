/*
 * Handles the notices that the server half sends about things other than call progress: messages
 * received, mails to the administrator, files written, changed call IDs, rejected certificates and
 * blacklisted addresses. Each handler reads the values out of the event's content, drops what it
 * cannot use, and then updates a table or notifies listeners, which carry the work further.
 * Nothing is sent back to the server half, so a dropped event shows at most in the log.
 */
#include "link/notice_handlers.h"

#include <arpa/inet.h>

#include <string>

#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/time.h"
#include "link/call_control_listeners.h"
#include "link/link_dispatch.h"

// Counted in soap_admin_email, one for each mail event of the matching kind, after the listeners
// have been notified.
unsigned rtp_timeout_count = 0;
unsigned call_timeout_count = 0;

constinit listeners<void(const str& url)> configuration_message_listeners;
constinit listeners<void(int registration_row, const str& from, const str& to, const str& body)>
    button_message_listeners;
constinit listeners<void(int from_account, int to_account, const str& type, const str& body, const str& subject)>
    instant_message_listeners;
constinit listeners<void(int event_setting, const str& subject, const str& body, const str& attachment)>
    admin_email_listeners;
constinit listeners<void(const str& address, int prefix_length)> address_blacklisted_listeners;
constinit listeners<void(const str& file)> file_written_listeners;
constinit listeners<void(const str& old_id, const str& new_id)> update_cid_listeners;

namespace {

const str blanks(" \t\r\n");

// The MIME type of a Content-Type value: up to the first ";", trimmed.
str mime_type(const str& type) {
    int semicolon = type.find(";");
    return (semicolon < 0 ? type : type.left(semicolon)).trim(blanks);
}

}  // namespace

// The MIME type picks one of three paths: a configuration order, a button message from a
// registered device, or, for everything else, an instant message between two accounts. Parameters
// are ignored for the choice only: "text/plain; charset=utf-8" is compared as "text/plain", but
// the listeners get the full value.
void soap_message(const str& content) {
    str from, to, type, body, subject, id;
    read_link_values(content,
                     {{"From", &from}, {"To", &to}, {"Type", &type}, {"Body", &body}, {"Subject", &subject}, {"Id", &id}});
    str mime = mime_type(type);
    if (mime == "x-pbx-config") {
        // Anything but exactly "true" refuses the message, an unset value included.
        if (get_setting(s_message_management) != "true") {
            if (log_enabled(LOG_WEB, 2))
                write_log(LOG_WEB, 2, str("Permission denied for configuration message"), str::null);
            return;
        }
        // Only the first word counts: "cfg.xml now" gives "cfg.xml".
        int space = body.find(" ");
        str url = (space < 0 ? body : body.left(space)).trim(blanks);
        // An empty URL would make the configuration start over from the
        // defaults: a message is never allowed to do that.
        if (url.empty()) {
            if (log_enabled(LOG_WEB, 2))
                write_log(LOG_WEB, 2, str("Configuration message without URL ignored"), str::null);
            return;
        }
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2, str::format("Received configuration message for PBX: %s", url), str::null);
        configuration_message_listeners.notify(url);
        return;
    }
    if (mime == "application/x-buttons") {
        if (id.empty()) return;
        // The Id is the Call-ID of the device's registration. If that has ended meanwhile there is
        // no row, and the message is dropped without a log line.
        int row = registrations.find(str("callid"), id);
        if (row > 0) button_message_listeners.notify(row, from, to, body);
        return;
    }
    // Both ends must be known accounts, or the message is dropped. domain only receives the
    // lookups' third result and is not used afterwards.
    int from_account = 0, to_account = 0, domain = 0;
    if (!find_user_by_address(from, from_account, domain) || from_account <= 0) return;
    if (!find_user_by_address(to, to_account, domain) || to_account <= 0) return;
    instant_message_listeners.notify(from_account, to_account, type, body, subject);
}

// Type is the name of a setting, and its index tells the listeners which kind of mail this is. An
// empty or unknown name is dropped, so it neither sends a mail nor counts.
void soap_admin_email(const str& content) {
    str type, subject, body, attachment;
    read_link_values(content, {{"Type", &type}, {"Subject", &subject}, {"Body", &body}, {"Attachment", &attachment}});
    if (type.empty()) return;
    int setting = find_setting(type);
    // An index from SETTINGS_COUNT upwards means that no setting has this name.
    if (setting >= SETTINGS_COUNT) return;
    admin_email_listeners.notify(setting, subject, body, attachment);
    if (setting == s_email_rtp_timeout) rtp_timeout_count++;
    if (setting == s_email_call_timeout) call_timeout_count++;
}

void soap_file_written(const str& content) {
    str file;
    read_link_values(content, {{"File", &file}});
    file_written_listeners.notify(file);
}

void soap_update_cid(const str& content) {
    str old_id, new_id;
    read_link_values(content, {{"Old", &old_id}, {"New", &new_id}});
    update_cid_listeners.notify(old_id, new_id);
}

// Keeps one row for each pair of subject and type, so a peer that is rejected again and again does
// not fill the table. The first certificate stays, even if a later one with the same pair has a
// different text.
void soap_report_rejected_certificate(const str& content) {
    str subject, type, text;
    read_link_values(content, {{"Subject", &subject}, {"Type", &type}, {"Certificate", &text}});
    if (certificates.find2(str("subject"), subject, str("type"), type) > 0) return;
    if (log_enabled(LOG_TLS, 6))
        write_log(LOG_TLS, 6,
                  str::format("Adding rejected certificate for %s to the certificate list for manual approval", subject),
                  str::null);
    int row = certificates.create_row(false);
    certificates.set(row, str("public"), text, false, false);
    certificates.set(row, str("subject"), subject, false, false);
    // Only this last cell is set with both flags true, once the others are in place; a new cell
    // belongs before it.
    certificates.set(row, str("type"), type, true, true);
}

// Rounds to the nearest minute: 89 seconds give 119 / 60 = 1, 90 give 120 / 60 = 2, and anything
// below 30 gives 0.
int blacklist_minutes(int seconds) { return (seconds + 30) / 60; }

// Checks the address, then reports it by mail and log, and finally enters it in the access list. A
// repeated event for the same address mails again but reuses the row.
void soap_black_list_adr(const str& content) {
    // state starts as "true", so an event whose State the reader leaves untouched counts as a
    // blacklisting.
    str adr, state("true"), reason;
    read_link_values(content, {{"Adr", &adr}, {"State", &state}, {"Reason", &reason}});
    if (!state.equals_nocase("true")) return;
    // Only an address goes into the access list; anything else is a fault
    // of the sender and changes nothing.
    str inner = adr.trim(blanks);
    // "[::1]" is checked as "::1". The length test keeps a lone "[" from being taken for a pair.
    // adr itself stays as received for the texts and the table.
    if (inner.length() >= 2 && inner.at(0) == '[' && inner.at(inner.length() - 1) == ']')
        inner = inner.substr(1, inner.length() - 2);
    // inet_pton needs a text that ends in a zero byte, hence the copy.
    std::string text = inner.to_string();
    unsigned char probe[16];
    bool is_v4 = inet_pton(AF_INET, text.c_str(), probe) == 1;
    bool is_v6 = !is_v4 && inet_pton(AF_INET6, text.c_str(), probe) == 1;
    // The probe only proves that the text is a complete address; these bytes are what the
    // listeners get, and their length, 4 or 16, decides between the two families below.
    str bytes = parse_ip_address(inner);
    if ((!is_v4 && !is_v6) || (bytes.length() != 4 && bytes.length() != 16)) {
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5, str::format("Blacklisted address %s is no IP address, ignored", adr), str::null);
        return;
    }
    int minutes = blacklist_minutes(get_setting(s_blacklist_expires).to_int());
    str subject = str::format("Address %s has been blacklisted", adr);
    str body = str::format(
        "The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful authentication "
        "attempts (%s).",
        adr, minutes, get_setting(s_blacklist_attempts).to_int(), reason);
    admin_email_listeners.notify(s_email_blacklist_ip, subject, body, str());
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, body, str::null);
    // The prefix covers the whole address, so a single host is meant, never a network.
    int prefix = bytes.length() == 4 ? 32 : 128;
    str mask(prefix, 0);
    int row = accesslist.find2(str("adr"), adr, str("mask"), mask);
    if (row <= 0) {
        row = accesslist.create_row(false);
        accesslist.set(row, str("adr"), adr, false, false);
        accesslist.set(row, str("mask"), mask, false, false);
    }
    address_blacklisted_listeners.notify(bytes, prefix);
    // From here on the cells are written for a found row as well as for a new one, so a repeat
    // replaces the earlier reason.
    accesslist.set(row, str("expires"), timestamp::now().to_text(), false, false);
    accesslist.set(row, str("reason"), reason, false, false);
    accesslist.set(row, str("type"), str("false"), true, true);
}
