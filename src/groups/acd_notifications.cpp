// Agent groups: the notifications of queue events to the queue's outside
// server and the e-mail to the agent who answered (see acd_notifications.h).
#include "groups/acd_notifications.h"

#include <climits>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_notifications.h"
#include "core/text.h"
#include "core/time.h"
#include "groups/acd.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "provisioning/http_client.h"
#include "sip/constants.h"

namespace {

int acds_row_of(int queue) { return users.get(queue, str("id")).to_int(); }

// Whole seconds from the segment start to now, cut to 32 bits: a start in
// the future or an unreadable one never wraps into a huge duration.
int32_t seconds_since_text(const str& start) {
    int64_t ms = (int64_t)timestamp::now().ms() - (int64_t)timestamp::from_text(start).ms();
    int64_t s = ms / 1000;
    if (s > INT32_MAX) return INT32_MAX;
    if (s < INT32_MIN) return INT32_MIN;
    return (int32_t)s;
}

// The content of the first element named tag (lower case), found in any
// case like get_xml_tag_content but in the text's own case: the title
// becomes the mail's subject as the template writes it.
str element_content(const str& text, const char* tag) {
    str lower = text.to_lower();
    int open = lower.find(str("<") + tag);
    int close = lower.find(str("</") + tag + ">");
    if (open < 0 || close < 0 || close < open) return str();
    int end = lower.substr(open, close - open).find(">");
    if (end < 0) return str();
    return text.substr(open + end + 1, close - open - end - 1);
}

void welcome_completion(const str&, const str&, const str&, int status, const str&, const str&) {
    acd_welcome_answer(status);
}

}  // namespace

void acd::fill_call_info(acd_call_info& record, int cobj, const str& state) {
    record.call_id = cobjs.get(cobj, str("id"));
    record.from = cobjs.get(cobj, str("from"));
    record.to = cobjs.get(cobj, str("to"));
    record.state = state.empty() ? cobjs.get(cobj, str("is")) : state;
    int answered = cobjs.get(cobj, str("ia")).to_int();
    record.extension = answered ? get_user_address(answered) : str();
    record.duration = seconds_since_text(cobjs.get(cobj, str("ss")));
    int agent = cobjs.get(cobj, str("i3")).to_int();
    record.agent = agent ? get_user_name(agent) : str();
}

void acd::post_welcome(int queue, int cobj, const str& state, const str& reason) {
    str url = acds.get(acds_row_of(queue), str("soap_welcome"));
    if (url.empty()) return;
    acd_call_info record;
    fill_call_info(record, cobj, state);
    if (!reason.empty()) record.reason = reason;
    str body = soap_body_acd_welcome(get_user_uri(queue, 0), record);
    str scheme, address, path;
    // Any scheme but http and https leaves the parts empty, which the HTTP
    // client refuses with its own log line.
    parse_http_url(url, scheme, address, path);
    http_client_request(str::format("%d", cobj), scheme, address, path, str("POST"), body,
                        str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), welcome_completion);
}

void acd_welcome_answer(int code) {
    if (log_enabled(LOG_APP, 8)) write_log(LOG_APP, 8, str::format("ACD: Received http code %d", code), str::null);
}

void acd_send_connect_email(int cobj, int queue, int agent) {
    int row = acds_row_of(queue);
    if (acds.get(row, str("ecf")) != "true") return;
    str to = get_extension_setting(agent, str("email_address"));
    str text = acds.get(row, str("ecc"));
    if (to.empty() || text.empty()) return;
    str name = acds.get(row, str("display"));
    str from = cobjs.get(cobj, str("from"));
    email_variables variables;
    variables[str("from")] = from;
    variables[str("to")] = cobjs.get(cobj, str("to"));
    variables[str("cmc")] = cobjs.get(cobj, str("cmc"));
    variables[str("name")] = name;
    // The texts of the template in the agent's own language.
    variables[str("lang")] = get_user_web_language(agent);
    str mail = expand_email_template(text, variables, str("email_acd_connect.htm"));
    str subject, type;
    if (!get_xml_tag_content(mail, str("html")).empty()) {
        subject = element_content(mail, "title");
        if (subject.empty()) subject = str::format("%s: %s", name, from);
        type = str(c_text_html_utf8);
    } else {
        subject = str::format("%s: %s", name, from);
        type = str(c_text_plain);
    }
    send_domain_email(get_user_domain(queue), to, subject, type, str(c_base64), base64_encode(mail, 18));
}
