// Spool file texts, e-mail addresses and SMTP server replies from any
// bytes: a spool text read back, its record written and read again equal;
// the address parser on the same bytes; the bytes as server replies in
// chunks through the SMTP engine from every state (never past the reply
// limit, never a state outside the table); the attachment completion of a
// multipart body.
#include <cstddef>
#include <cstdint>

#include "messaging/email_client.h"
#include "messaging/email_spool.h"
#include "messaging/smtp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, (int)size);
    email_message m;
    m.from_spool_text(text);
    email_message again;
    again.from_spool_text(m.to_spool_text());
    if (again.body != m.body || again.domain != m.domain) __builtin_trap();

    str name, address;
    if (parse_email_address(text, name, address)) {
        for (int i = 0; i < address.length(); i++)
            if (address.at(i) < 0x20 || address.at(i) == 0x7f) __builtin_trap();
    }
    normalize_email_address(text);
    smtp_path_address(text);
    encode_header_value(str("Subject:"), text, false);
    encode_header_value(str("From:"), text, true);

    for (int start = smtp_greeting; start <= smtp_quit; start++) {
        smtp_session s;
        s.state = start;
        s.message.user = "u";
        s.message.password = "p";
        s.message.from = "<a@b>";
        s.message.to = "<c@d>";
        int chunk = 1 + (size > 0 ? data[0] % 64 : 0);
        for (int pos = 0; pos < text.length() && s.state < smtp_rejected; pos += chunk) {
            if (s.tls_active) break;   // the rest would be TLS records
            smtp_on_input(s, text.substr(pos, chunk));
            if (s.reply_buffer.length() > smtp_reply_limit + chunk) __builtin_trap();
        }
        if (s.state < smtp_greeting || s.state > smtp_delivered) __builtin_trap();
    }

    email_message mp;
    mp.content_type = "multipart/mixed;boundary=\"b-x\"";
    mp.body = text;
    complete_email_attachments(mp);
    return 0;
}
