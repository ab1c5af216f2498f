// The account notification e-mails: welcome, mailbox full, missed call and
// extension status (see account_notices.h and account_events.h).
#include <algorithm>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "config/web_pages.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "config/branding.h"
#include "sipserver/ports.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "messaging/mime.h"
#include "messaging/voice_messages.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/constants.h"
#include "sip/address.h"
#include "config/extension_delays.h"
#include "core/html_text.h"

namespace {

// The account's personal e-mail is on when it is an extension with an
// address and the kind's switch (empty: no switch) is not "false".
bool personal_email_on(int account, const char* kind_switch) {
    if (!is_extension(account)) return false;
    if (get_extension_setting(account, str("email_address")).empty()) return false;
    return !kind_switch || get_extension_setting(account, str(kind_switch)) != "false";
}

// The variables every account notice shares: extension, name and help.
void fill_account(email_variables& v, int account) {
    v[str("extension")] = get_user_name(account);
    v[str("name")] = get_account_display_name(account);
    v[str("help")] = get_brand_string(186);
}

// True when every address of the account got its copy.
bool send_template_to_user(int account, const char* name, email_variables& v) {
    str subject, body;
    compose_template_email(str(name), get_user_domain(account), v, subject, body);
    return send_user_email(account, subject, str(c_text_html_utf8), str(c_base64), body);
}

void log_sent(const char* format, const str& value) {
    if (log_enabled(LOG_EMAIL, 8)) write_log(LOG_EMAIL, 8, str::format(format, value), str::null);
}

// The user part of the URI in a From text (the number to call back).
str caller_number(const str& from) {
    sip_address a(from);
    return a.uri().get_user();
}

bool plain_image_name(const str& name) {
    for (char c : name.view())
        if ((unsigned char)c <= ' ' || c == '<' || c == '>' || c == 0x7F) return false;
    return !name.empty();
}

}  // namespace

void send_welcome_email(int account) {
    note_messaging_request(str::format("send_welcome_email %d 0", account));
    if (!personal_email_on(account, nullptr)) return;
    email_variables v;
    int domain = get_user_domain(account);
    v[str("extension")] = get_user_name(account);
    v[str("name")] = get_account_display_name(account);
    v[str("domain")] = get_domain_name(domain);
    v[str("lang")] = get_user_web_language(account);
    v[str("password")] = get_extension_setting(account, str("web_pass"));
    // The address the exchange is reached under from outside (a probe
    // towards a public address; "localhost" when there is no route).
    v[str("link")] = get_web_address(str(byte(8), byte(8), byte(8), byte(8)), false);
    v[str("help")] = get_brand_string(186);
    str maker = get_brand_string(185);
    v[str("getting_start_link")] = str::format("%s/docs/getting_started.pdf", maker);
    v[str("pbx_uguide_link")] = str::format("%s/docs/user_guide.pdf", maker);
    send_template_to_user(account, "email_welcome.htm", v);
}

void send_mailbox_full_email(int account, int messages_count) {
    note_messaging_request(str::format("send_mailbox_full_email %d %d", account, messages_count));
    if (!personal_email_on(account, "email_mb_full")) return;
    email_variables v;
    fill_account(v, account);
    v[str("num")] = decimal(messages_count);
    v[str("lang")] = get_user_web_language(account);
    // Logged as sent only when it was queued.
    if (send_template_to_user(account, "email_mb_full.htm", v))
        log_sent("Sent mailbox full email for extension %s", v[str("extension")]);
}

void send_missed_call_email(int account, int cobj) {
    note_messaging_request(str::format("send_missed_call_email %d %d", account, cobj));
    if (!personal_email_on(account, "email_missed")) return;
    int domain = get_user_domain(account);
    str from = cobjs.get(cobj, str("from"));
    email_variables v;
    v[str("from")] = format_address_display(from, domain, str());
    v[str("to")] = format_address_display(cobjs.get(cobj, str("to")), domain, str());
    v[str("user")] = decimal(account);
    v[str("dest")] = caller_number(from);
    str started = cobjs.get(cobj, str("ss"));
    if (!started.empty()) {
        // Year, month, day and time: the weekday digit at the end is dropped.
        str local = format_local_timestamp((uint32_t)started.to_uint(), get_user_time_zone(account));
        v[str("start")] = local.left(local.length() - 1).trim(' ');
    }
    v[str("lang")] = get_user_web_language(account);
    str subject, html;
    compose_template_email(str("email_missed.htm"), domain, v, subject, html);
    auto listed = v.find(std::string_view("images"));
    str images = listed == v.end() ? str() : listed->second.trim(' ');
    if (images.empty()) {
        send_user_email(account, subject, str(c_text_html_utf8), str(c_base64), html);
        return;
    }
    // The page refers to its images as "cid:<name>": each goes along as a
    // related part with that Content-Id.
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n");
    mime_append_boundary(body, boundary);
    mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
    mime_append_part(body, str(c_text_html_utf8), html, true);
    std::string_view rest = images.view();
    while (!rest.empty()) {
        size_t blank = rest.find(' ');
        str image = str::from(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // A name that could end the header line or the angle brackets is no
        // stored image name.
        if (!plain_image_name(image)) continue;
        mime_append_boundary(body, boundary);
        mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
        mime_append_header(body, str("Content-Id"), str::format("<%s>", image));
        mime_append_part(body, str("image/png"), base64_encode(web_pages::get_file_text(image), 18), true);
    }
    mime_append_final_boundary(body, boundary);
    send_user_email(account, subject, str::format("multipart/related;boundary=\"%s\"", boundary), str(c_base64),
                    body);
}

void send_extension_status_email(int account) {
    note_messaging_request(str::format("send_extension_status_email %d 0", account));
    if (!personal_email_on(account, "email_status")) return;
    message_counts counts;
    load_message_list(account, counts);
    std::vector<int> plain = get_user_registrations(account, str());
    std::sort(plain.begin(), plain.end());
    email_variables v;
    v[str("name")] = get_user_name(account);
    for (const char* column : {"dnd", "cfr", "cfa", "cfd", "cfb", "cfn", "call_redial", "call_return"})
        v[str(column)] = get_extension_setting(account, str(column));
    v[str("mb_timeout")] = mailbox_enabled(account) ? decimal(extension_mailbox_timeout(account)) : str();
    v[str("cfn_timeout")] = decimal(extension_ring_timeout(account));
    v[str("registrations")] = decimal((int)plain.size());
    v[str("messages")] = str::format("%d/%d", counts.new_count, counts.heard);
    v[str("user")] = decimal(account);
    v[str("lang")] = get_user_web_language(account);
    str rows;
    rtimestamp now = rtimestamp::now();
    for (int reg : plain) {
        int64_t remaining = 0;
        bool expires = registration_remaining_seconds(reg, now, remaining);
        // About to expire: counted, but not shown as a live registration.
        if (expires && remaining < 1) continue;
        rows += str::format("<tr><td>%s (%s)</td><td>%s</td><td>%d</td></tr>\r\n",
                            html_escape(registrations.get(reg, str("contact"))),
                            html_escape(registrations.get(reg, str("adr"))),
                            html_escape(registrations.get(reg, str("user_agent"))), (int)remaining);
    }
    v[str("regtable")] = rows;
    send_template_to_user(account, "email_extstatus.htm", v);
}
