/*
 * Turns an ended call leg into its call records. The leg, its call object and the clock are read
 * once into a cdr_values, and the table rows, the SOAP body and the other outputs are filled from
 * that copy, so they agree on times and parties. write_cdr runs the whole path: quality graph,
 * trunk row, extension row, then the destination list. The call object is consulted again on the
 * way, for the missed mark and before the domain's list is read. cdr_soap_body takes the same
 * reading but only returns the text.
 */
#include "trunkcalls/call_records.h"

#include <cctype>
#include <cstdio>

#include "config/call_columns.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "provisioning/http_client.h"
#include "config/time_zones.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls/call_record_values.h"
#include "trunkcalls/voice_quality.h"

namespace {

// Whole seconds of a time text.
uint64_t seconds_of(const str& time_text) { return timestamp::from_text(time_text).to_seconds(); }

str direction_letter(const cdr_values& v) { return str(v.inbound ? "I" : "O"); }

// The column names of the record tables, made once: a record sets some
// twenty cells at every ended leg (see config/call_columns.h).
namespace record_column {
// The two tables use some letters differently: i is the trunk number in cdrt but the primary id in
// cdre, u is the cost in one and the extension in the other, and r is v.remote against v.leg_to.
const str cid("cid"), f("f"), t("t"), o("o"), r("r"), l("l"), i("i"), u("u"), d("d"), s("s"), c("c"), e("e"),
    p("p"), vq("vq"), cmc("cmc"), rec("rec"), y("y"), x("x"), ct("ct");
}

void write_trunk_record(const cdr_values& v) {
    int row = cdrt.create_row(false);
    namespace rc = record_column;
    cdrt.set_cells(row, {{rc::cid, v.primary_id},
                         {rc::f, v.from},
                         {rc::t, v.to},
                         {rc::o, direction_letter(v)},
                         {rc::r, v.remote},
                         {rc::l, v.local},
                         {rc::i, decimal(v.trunk)},
                         {rc::u, v.cost},
                         {rc::d, decimal(v.domain)},
                         {rc::s, v.start},
                         {rc::c, v.connect},
                         {rc::e, v.end},
                         {rc::p, v.ip},
                         {rc::vq, v.report},
                         {rc::cmc, v.cmc},
                         {rc::rec, v.rec},
                         {rc::y, v.type},
                         {rc::x, v.answering}});
    cdrt.save_row(row, true);
    // Pruning is given the moment the record was read, not a new clock reading, and works on the
    // start column.
    prune_cdr_table(s_cdr_keep, v.written, cdrt, record_column::s);
}

// Writes at most one row for the leg: "m" for a missed ring, otherwise "d" for inbound or "r" for
// the rest, and these last two only when the leg was connected.
void write_extension_record(int cobj, const cdr_values& v) {
    // Looked up before the new row is made, because that row carries the same id in i and could be
    // found instead of an earlier one.
    int earlier = cdre.find(record_column::i, v.primary_id);
    bool duplicate = earlier && cdre.get(earlier, record_column::f) == v.from;
    // A duplicate only loses its missed mark. When two extensions ring unanswered for one missed
    // call with the same caller, the first leg writes an "m" row and the second, being a duplicate
    // without a connect time, leaves none. An answered leg still gets its row.
    bool missed = !duplicate && cobjs.get(cobj, call_column::tr) == "missed" && !v.inbound;
    // An unanswered leg that is no missed ring leaves no record.
    if (!missed && v.connect.empty()) return;
    int row = cdre.create_row(false);
    namespace rc = record_column;
    // The primary id goes into both cid and i; i is the column the duplicate lookup above
    // searches.
    cdre.set_cells(row, {{rc::cid, v.primary_id},
                         {rc::i, v.primary_id},
                         {rc::f, v.from},
                         {rc::t, v.to},
                         {rc::o, direction_letter(v)},
                         {rc::u, decimal(v.extension)},
                         {rc::r, v.leg_to},
                         {rc::d, decimal(v.domain)},
                         {rc::s, v.start},
                         {rc::c, v.connect},
                         {rc::e, v.end},
                         {rc::p, v.ip},
                         {rc::vq, v.report},
                         {rc::ct, str(missed ? "m" : v.inbound ? "d" : "r")},
                         {rc::cmc, v.cmc},
                         {rc::rec, v.rec},
                         {rc::y, v.type}});
    cdre.save_row(row, true);
    prune_cdr_table(s_cdr_keep, v.written, cdre, record_column::s);
    static const str email_all("email_all");
    // The e-mail gets only the row number, so the cells have to be filled before this call.
    if (get_extension_setting(v.extension, email_all) == "true") send_extension_cdr_email(row);
}

// The value is inserted as it stands. Callers pass free text through xml_escape first; only
// numbers, formatted times and the direction letter come without it.
void element(str& body, const char* name, const str& value) {
    body += str::format("<%s>", str(name));
    body += value;
    body += str::format("</%s>", str(name));
}

// Builds the record element by element. Values that may be absent, such as cost or recording, are
// left out when empty, while the parties, trunk and domain elements are written even when they
// hold nothing. The sns prefix is not declared here, so the surrounding envelope has to do it.
str soap_body(const cdr_values& v) {
    str body("<sns:CDR>");
    element(body, "PrimaryCallID", xml_escape(v.primary_id));
    element(body, "CallID", xml_escape(v.call_id));
    element(body, "From", xml_escape(v.from));
    element(body, "To", xml_escape(v.to));
    element(body, "Direction", direction_letter(v));
    element(body, "Type", xml_escape(v.type));
    if (!v.service.empty()) element(body, "AccountNumber", xml_escape(get_user_address(v.service.to_int())));
    element(body, "RemoteParty", xml_escape(v.remote));
    element(body, "LocalParty", xml_escape(v.local));
    element(body, "TrunkName", xml_escape(v.trunk ? trunks.get(v.trunk, str("name")) : str()));
    element(body, "TrunkID", decimal(v.trunk));
    if (!v.cost.empty()) element(body, "Cost", xml_escape(v.cost));
    if (!v.cmc.empty()) element(body, "CMC", xml_escape(v.cmc));
    element(body, "Domain", xml_escape(get_domain_name(v.domain)));
    // LocalTime and TimeStart are the same instant, once in the domain's zone and once in GMT.
    uint32_t start = (uint32_t)seconds_of(v.start);
    element(body, "LocalTime", format_cdr_time(start, get_domain_time_zone(v.domain)));
    element(body, "TimeStart", format_cdr_time(start, str("GMT")));
    // Milliseconds are cut to whole seconds, not rounded: 4900 gives 4.
    if (!v.ring_ms.empty()) element(body, "RingDuration", decimal(v.ring_ms.to_int() / 1000));
    if (!v.ext_text.empty()) element(body, "Extension", xml_escape(get_user_address(v.ext_text.to_int())));
    if (!v.connect.empty()) {
        element(body, "TimeConnected", format_cdr_time((uint32_t)seconds_of(v.connect), str("GMT")));
        int64_t t = v.talk_seconds;
        char hhmmss[40];
        // Hours are neither padded nor wrapped into days: 3725 seconds give "1:02:05" and 360000
        // give "100:00:00".
        snprintf(hhmmss, sizeof hhmmss, "%lld:%02d:%02d", (long long)(t / 3600), (int)(t % 3600 / 60), (int)(t % 60));
        element(body, "DurationHHMMSS", str(hhmmss));
        element(body, "Duration", decimal(t));
    }
    element(body, "TimeEnd", format_cdr_time((uint32_t)seconds_of(v.end), str("GMT")));
    if (!v.ip.empty()) element(body, "IPAdr", xml_escape(v.ip));
    if (!v.rec.empty()) element(body, "RecordLocation", xml_escape(v.rec));
    if (!v.report.empty()) element(body, "Quality", xml_escape(v.report));
    body += str("</sns:CDR>");
    return body;
}

// The answer of the collector is not looked at: a lost record is not sent again.
void ignore_answer(const str&, const str&, const str&, int, const str&, const str&) {}

void post_soap(int cobj, const cdr_values& v, const str& destination) {
    str envelope = soap_envelope(soap_body(v));
    str scheme, address, path;
    parse_http_url(destination, scheme, address, path);
    if (log_enabled(LOG_SOAP, 9))
        write_log(LOG_SOAP, 9, str::format("SOAP: Store CDR in %s", destination), envelope);
    http_client_request(decimal(cobj), scheme, address, path, str("POST"), envelope,
                        str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"), ignore_answer);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits the list at blanks and serves its entries in order, so a single entry cannot contain a
// blank. An entry with a scheme not handled below is passed over.
void serve_destinations(int cobj, const cdr_values& v) {
    static const str cdr_adr("cdr_adr");
    str list = cobjs.has_row(cobj) ? domains.get(v.domain, cdr_adr) : str();
    // A domain's list may be edited by its own administrators: its file
    // names are held inside the working directory.
    bool from_domain = !list.empty();
    // The system-wide list replaces an empty domain list; the two are never merged.
    if (list.empty()) list = get_setting(s_soap_cdr_adr);
    std::string text = list.to_string();
    size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && is_blank(text[p])) p++;
        size_t stop = p;
        while (stop < text.size() && !is_blank(text[stop])) stop++;
        // Only trailing blanks were left, so there is no further entry.
        if (stop == p) break;
        std::string word = text.substr(p, stop - p);
        p = stop;
        size_t colon = word.find(':');
        // Without a colon the whole word becomes the scheme and rest stays empty; a bare "file"
        // therefore falls back to the file name from the settings.
        std::string scheme = word.substr(0, colon);
        // The cast matters because tolower is undefined for negative char values, which bytes
        // above 127 can be.
        for (char& c : scheme) c = (char)tolower((unsigned char)c);
        std::string rest;
        if (colon != std::string::npos) {
            // A run of colons counts as one separator, so "file::a.csv" gives "a.csv"; later
            // colons stay in rest.
            size_t r = colon;
            while (r < word.size() && word[r] == ':') r++;
            rest = word.substr(r);
        }
        // The http and cdr outputs take the whole word in its original case and split it
        // themselves; mail and file outputs get only the part after the scheme.
        str d = str::from(word);
        if (scheme == "http" || scheme == "https")
            post_soap(cobj, v, d);
        else if (scheme == "mailto")
            send_cdr_mail(v, str::from(rest));
        else if (scheme == "file")
            write_cdr_file_line(v, str::from(rest), from_domain);
        else if (scheme == "cdr")
            send_cdr_text_record(v, d);
    }
}

}  // namespace

cdr_values read_cdr_values(int cobj, int leg) {
    cdr_values v;
    v.trunk = legs.cell(leg, call_column::trunk).to_int();
    v.extension = legs.cell(leg, call_column::ext).to_int();
    // This one clock reading is both the record's end time and the reference for pruning.
    v.written = timestamp::now();
    v.primary_id = cobjs.get(cobj, call_column::id);
    v.call_id = legs.get(leg, call_column::cid);
    v.domain = cobjs.cell(cobj, call_column::domain).to_int();
    v.inbound = legs.get(leg, call_column::inbound) == "true";
    v.start = legs.get(leg, call_column::start);
    v.connect = legs.get(leg, call_column::connect);
    v.end = v.written.to_text();
    v.from = cobjs.get(cobj, call_column::from);
    v.to = cobjs.get(cobj, call_column::to);
    v.leg_to = legs.get(leg, call_column::to);
    v.cmc = cobjs.get(cobj, call_column::cmc);
    v.remote = legs.get(leg, call_column::cr);
    int charged = legs.cell(leg, call_column::cu).to_int();
    // Without a charged account the name stays empty instead of looking up row 0.
    if (charged) v.local = get_user_name(charged);
    v.cost = legs.get(leg, call_column::cc);
    v.ip = legs.get(leg, call_column::source);
    v.rec = legs.get(leg, call_column::rec);
    v.report = legs.get(leg, call_column::stat);
    v.score = read_voice_quality(v.report);
    v.type = legs.get(leg, call_column::type);
    v.service = cobjs.get(cobj, call_column::iu);
    v.ring_ms = cobjs.get(cobj, call_column::dr);
    // The cell is kept as text beside the number in v.extension, so that an empty cell can be told
    // from a value.
    v.ext_text = legs.get(leg, call_column::ext);
    // A clock stepped back between answer and end gives no talk time rather
    // than a negative one.
    if (!v.connect.empty() && !v.end.empty()) {
        // Both counts are unsigned, so they are compared before subtracting; 10 minus 12 would
        // wrap to a huge number.
        uint64_t e = seconds_of(v.end), c = seconds_of(v.connect);
        v.talk_seconds = e > c ? (int64_t)(e - c) : 0;
    }
    int answered_by = cobjs.cell(cobj, call_column::ia).to_int();
    if (answered_by) v.answering = get_user_name(answered_by);
    v.lang = cobjs.get(cobj, call_column::lang);
    v.trunk_text = legs.get(leg, call_column::trunk);
    v.account_text = legs.get(leg, call_column::cu);
    // Keeps the part before the dot: "120.75" becomes "120".
    v.segment_start = cobjs.get(cobj, call_column::ss).word(0, '.');
    v.wait_ms = cobjs.get(cobj, call_column::dw);
    v.hold_ms = cobjs.get(cobj, call_column::dh);
    return v;
}

str format_cdr_time(uint32_t seconds, const str& zone) {
    local_time t = utc_to_local_time(seconds, zone.empty() ? str("GMT") : zone);
    char text[32];
    // The remainders hold each field to its width, which keeps the text at 14 digits: 86400 in GMT
    // gives "19700102000000".
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
             t.hour % 100, t.minute % 100, t.second % 100);
    return str(text);
}

// Reads the leg anew, so the end time is the moment of this call and can differ from that of a
// record written earlier.
str cdr_soap_body(int cobj, int leg) { return soap_body(read_cdr_values(cobj, leg)); }

void write_cdr(int cobj, int leg) {
    cdr_values v = read_cdr_values(cobj, leg);
    // Only scores from 1 to 50 reach the graph; the default of 127 in cdr_values stays out, as
    // does 0.
    if (v.score > 0 && v.score <= 50)
        add_call_to_quality_graph(v.score, (uint32_t)seconds_of(v.start), (uint32_t)seconds_of(v.end), v.domain,
                                  v.trunk != 0);
    // The two rows are independent, and a leg with both a trunk and an extension gets both. The
    // destinations are served in any case, even when the extension step leaves no row.
    if (v.trunk != 0) write_trunk_record(v);
    if (v.extension != 0) write_extension_record(cobj, v);
    serve_destinations(cobj, v);
}
