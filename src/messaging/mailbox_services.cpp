// MailboxFile posts, the message-waiting calls to cell phones and the
// newest call record of an account (see
// mailbox_services.h).
#include "messaging/mailbox_services.h"

#include <climits>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/event_delivery.h"
#include "messaging/messaging_listeners.h"
#include "provisioning/http_client.h"
#include "sip/uri.h"
#include "config/request_uri.h"

int find_last_cdre_row(int account) {
    if (account <= 0) return 0;
    // Through the column's index: only the account's own rows are visited,
    // in the order they got the value, so the highest id is searched for.
    int newest = 0;
    for (int32_t row : cdre.select(str("u"), str::format("%d", account), INT_MAX, 0, false))
        if (row > newest) newest = row;
    // Still 0 when no row matched, which send_last_cdr_email takes to mean that there is no record
    // to mail.
    return newest;
}

void post_mailbox_file(const str& call_id, const str& path, const str& purpose) {
    str url = get_setting(s_soap_mailbox_file);
    if (url.empty()) return;
    // The three values are free text placed between XML tags, where an unescaped & or < would
    // break the request.
    str request = str::format(
        "<sns:MailboxFile><CallID>%s</CallID><File>%s</File><Purpose>%s</Purpose></sns:MailboxFile>",
        xml_escape(call_id), xml_escape(path), xml_escape(purpose));
    str envelope = soap_envelope(request);
    str scheme, address, where;
    parse_http_url(url, scheme, address, where);
    // Logged before the request goes out, so the line shows an attempt and not a success. The
    // logged text is the bare request without its envelope.
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str::format("SOAP: File written %s", url), request);
    http_client_request(str(), scheme, address, where, str("POST"), envelope,
                        str("SOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n"), event_post_done);
}

void call_cell_phones_for_mwi(int account) {
    note_messaging_request(str::format("call_cell_phones_for_mwi %d 0", account));
    // The setting has to read exactly "true"; any other text, or none, means no calls. The request
    // has been noted by then, so a note alone does not prove that a phone was called.
    if (!is_extension(account) || get_extension_setting(account, str("cell_mwi")) != "true") return;
    int domain = get_user_domain(account);
    int seconds = get_setting(s_cellphone_timeout).to_int();
    // Each cells row of the account with a number is announced separately, so a number stored in
    // two rows is announced twice.
    for (int32_t row : cells.select(str("user"), str::format("%d", account), INT_MAX, 0, false)) {
        str number = cells.get(row, str("number"));
        if (number.empty()) continue;
        sip_uri uri = build_request_uri(number, domain);
        str from = get_user_name_addr(account, str());
        // Without a name address the bare account URI in angle brackets stands in, so listeners do
        // not get an empty caller.
        if (from.empty()) from = str::format("<%s>", get_user_uri(account, 0));
        str to = str::format("<%s>", uri.print());
        cell_mwi_call_due.notify(account, from, to, number, seconds);
    }
}
