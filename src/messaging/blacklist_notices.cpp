// The e-mails about a caller refused by a black list (see blacklist_notices.h).
#include "messaging/blacklist_notices.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "config/branding.h"
#include "messaging/account_events.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "sip/constants.h"

// The request is written down before any check, so messaging_requests also shows requests that led
// to no e-mail. After that the account must be an extension with an address. The cobj appears only
// in the written line and plays no part in the e-mail.
void send_extension_blacklist_email(int account, int cobj, const str& number) {
    note_messaging_request(str::format("send_extension_blacklist_email %d %d %s", account, cobj, number));
    if (!is_extension(account) || get_extension_setting(account, str("email_address")).empty()) return;
    // Only the exact text "false" turns this e-mail off; an unset value still lets it go.
    if (get_extension_setting(account, str("email_black_call")) == "false") return;
    email_variables v;
    v[str("extension")] = get_user_name(account);
    v[str("name")] = get_account_display_name(account);
    v[str("help")] = get_brand_string(186);
    v[str("num")] = number;
    // In the reader's language, as the other account mails.
    v[str("lang")] = get_user_web_language(account);
    str subject, body;
    // Takes the finished variables and fills subject and body, so every entry of v, the language
    // included, has to be set before this call.
    compose_template_email(str("email_black_call.htm"), get_user_domain(account), v, subject, body);
    // Logged as sent only when it was queued.
    if (send_user_email(account, subject, str(c_text_html_utf8), str(c_base64), body) && log_enabled(LOG_EMAIL, 8))
        write_log(LOG_EMAIL, 8,
                  str::format("Sent call dropped due to blacklisted number email for extension %s", v[str("extension")]),
                  str::null);
}

// Works like the extension variant, but the recipients come from the domain's email_cdr list, and
// an empty list ends the request before anything is composed.
void send_domain_blacklist_email(int cobj, const str& number, int domain) {
    note_messaging_request(str::format("send_domain_blacklist_email %d %s %d", cobj, number, domain));
    if (domain <= 0 || !domains.has_row(domain)) return;
    str list = domains.get(domain, str("email_cdr"));
    if (list.empty() || domains.get(domain, str("email_dom_black_call")) == "false") return;
    email_variables v;
    v[str("help")] = get_brand_string(186);
    v[str("num")] = number;
    v[str("domain")] = domains.get(domain, str("display"));
    // In the domain's language, as its call reports.
    v[str("lang")] = get_domain_web_language(domain);
    str subject, body;
    compose_template_email(str("email_dom_black_call.htm"), domain, v, subject, body);
    // The report list is served address by address, as the call reports
    // serve the same column.
    int queued = 0;
    // Subject and body are composed once and reused for each address. An entry that does not parse
    // is skipped without stopping the rest: of three entries, one unparsable and one not queued,
    // queued ends at 1.
    for (const str& entry : split_to_list(list, ';')) {
        str name, address;
        if (!parse_email_address(entry.trim(str(" \t\r\n")), name, address)) continue;
        if (send_domain_email(domain, format_email_address(name, address), subject, str(c_text_html_utf8),
                              str(c_base64), body))
            queued++;
    }
    // One line per request however many addresses were served, and none when nothing was queued.
    if (queued > 0 && log_enabled(LOG_EMAIL, 8))
        write_log(LOG_EMAIL, 8,
                  str::format("Sent call dropped due to blacklisted number email for domain %s", v[str("domain")]),
                  str::null);
}
