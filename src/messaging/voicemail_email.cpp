// The voicemail e-mail of one message and the owner's option after it (see
// account_notices.h).
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "messaging/mailbox.h"
#include "messaging/mime.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"

namespace {

// The attachment's file name: the part after "recordings/" (the second
// "/"-separated field), else the whole path; characters that would end
// the quoted header parameter are left out.
str attachment_name(const str& filename) {
    str name = filename.word(1, '/');
    if (name.empty()) name = filename;
    str out;
    for (char c : name.view())
        if ((unsigned char)c >= ' ' && c != '"' && c != '\\' && c != 0x7F) out += c;
    return out;
}

}  // namespace

void send_voicemail_email(int message) {
    // Written down like the other notices, so the mailbox's requests can be followed.
    note_messaging_request(str::format("send_voicemail_email %d 0", message));
    if (message <= 0 || !messages.has_row(message)) return;
    int owner = messages.get(message, str("user")).to_int();
    if (!is_extension(owner)) return;
    str style = get_extension_setting(owner, str("email_vmail"));
    str option = get_extension_setting(owner, str("vmail_option"));
    bool attach = style == c_vmail_attach;
    if (!attach && style != c_vmail_plain) return;

    int domain = get_user_domain(owner);
    str from = messages.get(message, str("from"));
    email_variables v;
    v[str("from")] = format_address_display(from, domain, str());
    v[str("to")] = get_account_display_name(owner);
    v[str("duration")] = messages.get(message, str("duration"));
    // When the caller spoke, in the owner's time zone: year, month, day and
    // time (the weekday digit at the end is dropped).
    uint64_t recorded = timestamp::from_text(messages.get(message, str("start"))).to_seconds();
    if (recorded > 0) {
        str local = format_local_timestamp((uint32_t)recorded, get_user_time_zone(owner));
        v[str("time")] = local.left(local.length() - 1).trim(' ');
    }
    v[str("vmail_style")] = style;
    v[str("vmail_option")] = option;
    v[str("dest")] = sip_address(from).uri().get_user();
    for (const char* code : {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        v[str(code)] = domains.get(domain, str(code));
    v[str("user")] = str::format("%d", owner);
    v[str("lang")] = get_user_web_language(owner);
    str subject, html;
    compose_template_email(str("email_voicemail.htm"), domain, v, subject, html);

    bool remove = option == c_vmail_delete;
    if (!attach) {
        send_user_email(owner, subject, str(c_text_html_utf8), str(c_base64), html);
    } else {
        str name = attachment_name(messages.get(message, str("filename")));
        str boundary = make_mime_boundary();
        str body("This is a multi-part message in MIME format.\r\n\r\n");
        mime_append_boundary(body, boundary);
        mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
        mime_append_part(body, str(c_text_html_utf8), html, true);
        mime_append_boundary(body, boundary);
        mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
        mime_append_header(body, str("Content-Disposition"), str::format("attachment;filename=\"%s\"", name));
        // The e-mail thread puts the recording of this row in place of the
        // placeholder when it delivers the mail.
        mime_append_part(body, str::format("audio/wav;name=\"%s\"", name),
                         str::format("%d %s", message, remove ? "true" : "false"), false);
        mime_append_final_boundary(body, boundary);
        send_user_email(owner, subject, str::format("multipart/mixed;boundary=\"%s\"", boundary), str(), body);
    }

    if (remove && attach) {
        // Deleted by the e-mail thread once the mail has gone (or been given
        // up), so the file is still there to be attached.
        messages.set(message, str("type"), str("email"), true, false);
    } else if (remove) {
        str file = messages.get(message, str("filename"));
        messages.delete_row(message);
        mailbox::check_references(file, true);
    } else if (option == c_vmail_read) {
        messages.set(message, str("new"), str("false"), true, false);
    }
}
