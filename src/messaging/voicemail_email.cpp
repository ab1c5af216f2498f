// Stand-in for the voicemail e-mail: a short text part and the recording as an "audio/wav" part that holds the messages row id, which the e-mail thread replaces by the file.
#include "config/table.h"
#include "core/log.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"

void send_voicemail_email(int message) {
    // Written down like the other notices, so the mailbox's requests can be followed.
    note_messaging_request(str::format("send_voicemail_email %d 0", message));
    if (!messages.has_row(message)) return;
    int account = messages.get(message, str("user")).to_int();
    str from = messages.get(message, str("from"));
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_append_boundary(body, boundary);
    mime_append_part(body, str("text/plain;charset=\"utf-8\""),
                     str::format("You have a new voicemail message from %s.", from), true);
    mime_append_boundary(body, boundary);
    mime_append_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_append_header(body, str("Content-Disposition"), str::format("attachment; filename=\"msg%d.wav\"", message));
    mime_append_part(body, str("audio/wav"), str::format("%d", message), false);
    mime_append_final_boundary(body, boundary);
    send_user_email(account, str::format("Voicemail from %s", from),
                    str::format("multipart/mixed;boundary=\"%s\"", boundary), str(), body);
}
