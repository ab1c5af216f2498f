/*
 * Turns one request for mail into one spool message per address. send_system_email records the
 * request for each piece, then picks the plain or the two-part form; the two-part form builds its
 * body and also ends in send_text_email, where sender, credentials and subject prefix are read and
 * the spool is filled. The record shares nothing with the spool and has its own lock.
 */
#include "messaging/system_email.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"

namespace {

mutex outbox_mutex;
std::vector<system_email> outbox;   // guarded by outbox_mutex

void note_request(const str& to, const str& subject, const str& text, const str& attachment) {
    mutex_holder h(outbox_mutex);
    // A full record drops its oldest 512 entries in one go, so the costly erase at the front comes
    // once per 512 requests: 1024 entries become 512, then 513 with the new one.
    if (outbox.size() >= 1024) outbox.erase(outbox.begin(), outbox.begin() + 512);
    outbox.push_back(system_email{to, subject, text, attachment});
}

std::vector<str> address_pieces(const str& addresses) {
    std::vector<str> out;
    for (const str& p : split_to_list(addresses, ';')) {
        str t = p.trim(str(" \t\r\n"));
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

}  // namespace

void send_text_email(const str& addresses, const str& subject, const str& body, const str& content_type,
                     const str& transfer_encoding) {
    str from = normalize_email_address(get_setting(s_email_from));
    if (from.empty()) {
        if (log_enabled(LOG_EMAIL, 8))
            write_log(LOG_EMAIL, 8, str("No from address for sending text email"), str::null);
        return;
    }
    str user = get_setting(s_email_user);
    str password = get_setting(s_email_pass);
    str sys_name = get_setting(s_sys_name);
    str full_subject = sys_name.empty() ? subject : str::format("%s: %s", sys_name, subject);
    for (const str& piece : address_pieces(addresses)) {
        str name, address;
        // A piece that does not parse is skipped alone; the addresses after it still get their
        // mail.
        if (!parse_email_address(piece, name, address)) continue;
        enqueue_email(0, from, format_email_address(name, address), user, password, full_subject, content_type,
                      transfer_encoding, body);
    }
}

void send_multipart_email(const str& addresses, const str& subject, const str& data1, const str& type1,
                          const str& data2, const str& type2) {
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    const str* data[2] = {&data1, &data2};
    const str* type[2] = {&type1, &type2};
    for (int i = 0; i < 2; i++) {
        mime_append_boundary(body, boundary);
        mime_append_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_append_part(body, *type[i], base64_encode(*data[i], 18), true);
    }
    mime_append_final_boundary(body, boundary);
    // The header must name the same boundary the body was built with. The transfer encoding stays
    // empty because each part states its own.
    send_text_email(addresses, subject, body, str::format("multipart/mixed;boundary=\"%s\"", boundary), str());
}

void send_system_email(const str& addresses, const str& subject, const str& text, const str& attachment) {
    // Recorded before the sender check and the address parsing, so pieces that lead to no mail
    // appear too, as written.
    for (const str& piece : address_pieces(addresses)) note_request(piece, subject, text, attachment);
    if (attachment.empty())
        send_text_email(addresses, subject, wrap_text(text, 72), str("text/plain"), str());
    else
        send_multipart_email(addresses, subject, text, str("text/plain"), attachment, str("text/plain"));
}

std::vector<system_email> take_system_email_outbox() {
    mutex_holder h(outbox_mutex);
    std::vector<system_email> out;
    // The swap empties the record under the lock without copying entries.
    out.swap(outbox);
    return out;
}
