// The call record e-mails: the trunk call e-mail of a "mailto" destination
// and the extension's own e-mail of its cdre row.
#include <cstdio>
#include <string>

#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/text.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"
#include "messaging/system_email.h"
#include "config/time_zones.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls/call_records.h"

namespace {

uint32_t seconds_of(const str& time_text) { return (uint32_t)timestamp::from_text(time_text).to_seconds(); }

void line(str& lines, const char* name, const str& value) { lines += str::format("%s: %s\r\n", str(name), value); }

// The Connect, DurationHHMMSS and DurationSec lines of an answered leg.
void talk_lines(str& lines, const str& connect, const str& end) {
    if (connect.empty()) return;
    uint32_t c = seconds_of(connect), e = seconds_of(end);
    // A clock stepped back between answer and end gives no talk time.
    int64_t t = e > c ? (int64_t)(e - c) : 0;
    line(lines, "Connect", format_cdr_time(c, str("GMT")));
    char hhmmss[40];
    snprintf(hhmmss, sizeof hhmmss, "%lld:%02d:%02d", (long long)(t / 3600), (int)(t % 3600 / 60), (int)(t % 60));
    line(lines, "DurationHHMMSS", str(hhmmss));
    line(lines, "DurationSec", str::format("%d", (int)t));
}

void base64_part(str& body, const str& boundary, const str& type, const str& content) {
    mime_append_boundary(body, boundary);
    mime_append_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_append_part(body, type, base64_encode(content, 18), true);
}

}  // namespace

// No line ends or other control bytes that could start a header line of
// their own or cut the subject.
str cdr_subject_party(const str& text) {
    std::string out;
    for (char c : text.view())
        if ((unsigned char)c >= 0x20 && c != 0x7f) out += c;
    return str::from(out);
}

str trunk_cdr_email_lines(const cdr_values& v) {
    str lines;
    int threshold = get_setting(s_mos_threshold).to_int();
    if (v.score < threshold) lines += str("Alert: true\r\n");
    line(lines, "From", v.from);
    line(lines, "To", v.to);
    line(lines, "Primary-CID", v.primary_id);
    line(lines, "Call-ID", v.call_id);
    line(lines, "Direction", str(v.inbound ? "I" : "O"));
    line(lines, "Type", v.type);
    line(lines, "Remote", v.remote);
    line(lines, "Local", v.local);
    line(lines, "TrunkName", v.trunk ? trunks.get(v.trunk, str("name")) : str());
    line(lines, "TrunkID", str::format("%d", v.trunk));
    line(lines, "Domain", get_domain_name(v.domain));
    uint32_t start = seconds_of(v.start);
    line(lines, "LocalTime", format_cdr_time(start, get_domain_time_zone(v.domain)));
    line(lines, "Start", format_cdr_time(start, str("GMT")));
    talk_lines(lines, v.connect, v.end);
    line(lines, "End", format_cdr_time(seconds_of(v.end), str("GMT")));
    if (!v.service.empty()) line(lines, "AccountNumber", v.service);
    if (!v.cost.empty()) line(lines, "Cost", v.cost);
    if (!v.ip.empty()) line(lines, "IPAdr", v.ip);
    if (!v.rec.empty()) line(lines, "RecordLocation", v.rec);
    if (!v.cmc.empty()) line(lines, "CMC", v.cmc);
    return lines;
}

str cdr_email_body(const str& boundary, const str& first_type, const str& lines, bool second, const str& report) {
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    base64_part(body, boundary, first_type, lines);
    if (second) base64_part(body, boundary, str("text/plain"), report);
    mime_append_final_boundary(body, boundary);
    return body;
}

void send_cdr_mail(const cdr_values& v, const str& addresses) {
    str boundary = make_mime_boundary();
    str body = cdr_email_body(boundary, str("text/plain"), trunk_cdr_email_lines(v), true, v.report);
    send_text_email(addresses, str::format("Trunk CDR for call with %s", cdr_subject_party(v.remote)), body,
                    str::format("multipart/mixed;boundary=\"%s\"", boundary), str());
}

str extension_cdr_email_lines(int row, str& other_party, str& report) {
    auto cell = [row](const char* column) { return cdre.get(row, str(column)); };
    bool placed = cell("o") == "I";
    other_party = placed ? cell("t") : cell("f");
    report = cell("vq");
    int domain = cell("d").to_int();
    str lines;
    line(lines, "From", cell("f"));
    line(lines, "To", cell("t"));
    line(lines, "Direction", str(placed ? "O" : "I"));
    line(lines, "Type", cell("y"));
    line(lines, "Domain", get_domain_name(domain));
    line(lines, "Extension", get_user_name_addr(cell("u").to_int(), str()));
    line(lines, "Redirect", cell("r"));
    uint32_t start = seconds_of(cell("s"));
    line(lines, "LocalTime", format_cdr_time(start, get_domain_time_zone(domain)));
    line(lines, "Start", format_cdr_time(start, str("GMT")));
    talk_lines(lines, cell("c"), cell("e"));
    line(lines, "End", format_cdr_time(seconds_of(cell("e")), str("GMT")));
    if (!cell("p").empty()) line(lines, "IPAdr", cell("p"));
    if (!cell("cmc").empty()) line(lines, "CMC", cell("cmc"));
    if (!cell("rec").empty()) line(lines, "RecordLocation", cell("rec"));
    return lines;
}

void send_extension_cdr_email(int cdre_row) {
    str other, report;
    str lines = extension_cdr_email_lines(cdre_row, other, report);
    str boundary = make_mime_boundary();
    str body = cdr_email_body(boundary, str("text/plain;charset=\"us-ascii\""), lines, !report.empty(), report);
    // The parts carry their own base64; a multipart message itself may only
    // be 7bit, 8bit or binary, or readers decode the whole body as base64.
    send_user_email(cdre.get(cdre_row, str("u")).to_int(), str::format("CDR for call with %s", cdr_subject_party(other)),
                    str::format("multipart/mixed;boundary=\"%s\"", boundary), str(), body);
}
