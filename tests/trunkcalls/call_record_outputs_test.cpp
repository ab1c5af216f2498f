// The file lines and text records of the call records: the file name
// rules, the field layout as a CSV reader sees it, the names a domain may
// not use, the format variables and widths, the collector's address, and
// the text as a TCP collector receives it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "messaging/email_spool.h"
#include "config/time_zones.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls_fixture.h"
#include "../common/loopback_collector.h"

using namespace trunkcalls_test;

namespace {

uint64_t& fixed_ms() {
    static uint64_t ms = 0;
    return ms;
}
void read_fixed(uint64_t& ms) { ms = fixed_ms(); }

// 5 March 2024 12:34:56 UTC.
const uint64_t march_5_ms = 1709642096000ull;

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// RFC 4180 fields of one line (quoted fields with doubled quotes), the way
// a spreadsheet or Python's csv module reads them.
std::vector<std::string> csv_fields(const std::string& line, const std::string& separator) {
    std::vector<std::string> out(1);
    size_t i = 0;
    bool quoted = false;
    while (i < line.size()) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                i += 2;
                continue;
            }
            if (c == '"') quoted = false;
            else out.back() += c;
            i++;
        } else if (c == '"' && out.back().empty()) {
            quoted = true;
            i++;
        } else if (!separator.empty() && line.compare(i, separator.size(), separator) == 0) {
            out.emplace_back();
            i += separator.size();
        } else {
            out.back() += c;
            i++;
        }
    }
    return out;
}

class outputs_test : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        close_cdr_file();  // a file of an earlier test's directory
        fixed_ms() = march_5_ms;
        timestamp::set_wall_clock(read_fixed);
        define_time_zone(str("Plus2"), 7200);
        d = add_domain("example");
        a201 = add_account(d, "201");
        trunk = add_trunk(d, "carrier");
        v.domain = d;
        v.primary_id = str("prim@pbx");
        v.call_id = str("leg-call-id-1");
        v.from = str("\"Alice\" <sip:201@example>");
        v.to = str("<sip:+4930123456@example;user=phone>");
        v.type = str("extcall");
        v.start = str("1709640000.250");
        v.connect = str("1709640010.000");
        v.end = str("1709641810.500");
        v.talk_seconds = 1800;
        v.remote = str("+4930123456");
        v.local = str("201");
        v.segment_start = str("1709640000");
        v.lang = str("de");
    }
    void TearDown() override {
        close_cdr_file();
        timestamp::set_wall_clock(nullptr);
        fixture::TearDown();
    }
    std::string path(const std::string& name) { return dir.path() + "/" + name; }
    int d = 0, a201 = 0, trunk = 0;
    cdr_values v;
    test_support::marked_log log{false};
};

struct file_name_case {
    const char* rest;
    const char* setting;  // cdr_file_name
    const char* expected; // file made in the working directory; "" none
};

TEST_F(outputs_test, file_name_rules_and_codes) {
    const file_name_case cases[] = {
        {"", "cdr-$m-$d", "cdr-example-20240305.csv"},
        {"out/today.txt", "other.csv", "out/today.txt"},
        {"today.log", "fallback", "fallback.csv"},
        {"upper.CSV", "low", "low.csv"},  // the ending is compared exactly
        {"", "x.TXT", "x.TXT.csv"},
        {"", "$$a$q$C-$M-$D-$H.txt", "$acdr-example-20240305-12.txt"},
        {"", "$c/$m/$d.csv", "cdr/example/20240305.csv"},  // the setting's default
        {"", "$", "csv"},                                    // "$." dropped
        {"", ".CSV", ".CSV.csv"},
    };
    for (const file_name_case& c : cases) {
        set_setting(s_cdr_file_name, str(c.setting), false);
        write_cdr_file_line(v, str(c.rest), false);
        std::string text = read_text(path(c.expected));
        EXPECT_NE(text.find("prim@pbx"), std::string::npos) << c.rest << " / " << c.setting;
        std::filesystem::remove(path(c.expected));
    }
    // Only the zone of the call's domain moves the date and hour.
    domains.set(d, str("tz"), str("Plus2"), false, false);
    EXPECT_EQ(S(expand_cdr_file_name(str("$d$h"), dec(d), str("Plus2"))), "2024030514");
    EXPECT_EQ(S(expand_cdr_file_name(str("a$"), dec(d), str("GMT"))), "a");
}

TEST_F(outputs_test, the_clock_is_read_once_per_name) {
    str filled("2023 01 02 03:04:05 2");
    fill_current_local_time(filled, str("GMT"));
    EXPECT_EQ(S(filled), "2023 01 02 03:04:05 2");
    str empty;
    fill_current_local_time(empty, str("GMT"));
    EXPECT_EQ(S(empty), "2024 03 05 12:34:56 3");
}

TEST_F(outputs_test, no_file_name_logs_and_writes_nothing) {
    set_setting(s_cdr_file_name, str(""), false);
    set_log_facility(LOG_APP, true);
    write_cdr_file_line(v, str("x.log"), false);
    EXPECT_EQ(level_of("CDR URL: File location is not configured properly"), 8);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A domain's own list may not name a file outside the working directory;
// the system's settings may.
TEST_F(outputs_test, domain_file_names_stay_inside_the_working_directory) {
    set_log_facility(LOG_APP, true);
    std::string outside = dir.path() + "-outside.csv";
    const char* refused[] = {"/tmp/../etc/cdr.csv", "../escape.csv", "sub/../../escape.csv", "a/./b.csv"};
    int n = 0;
    for (const char* name : refused) {
        write_log(LOG_GENERAL, 0, str(name), str::null);  // repeated lines would be folded
        write_cdr_file_line(v, str(name), true);
        EXPECT_EQ(log.count("CDR URL: File location is not configured properly"), ++n) << name;
    }
    EXPECT_EQ(level_of("CDR URL: File location is not configured properly"), 8);
    write_cdr_file_line(v, str::from(outside), true);
    EXPECT_FALSE(std::filesystem::exists(outside));
    write_cdr_file_line(v, str("sub/ok.csv"), true);
    EXPECT_FALSE(read_text(path("sub/ok.csv")).empty());
    write_cdr_file_line(v, str::from(outside), false);
    EXPECT_FALSE(read_text(outside).empty()) << "a name from the system settings stands";
    std::filesystem::remove(outside);
}

TEST_F(outputs_test, a_file_that_cannot_be_written_is_logged) {
    set_log_facility(LOG_GENERAL, true);
    std::ofstream(path("plain")) << "x";
    write_cdr_file_line(v, str("plain/cdr.csv"), false);
    bool logged = false;
    for (const std::string& l : log.lines())
        if (l.find("Could not open plain/cdr.csv for writing") != std::string::npos) logged = true;
    EXPECT_TRUE(logged) << "the lost record is not logged";
}

// The file stays open between lines; one moved away or removed is made
// anew by its name within a second, and every line lands in a file.
TEST_F(outputs_test, a_rotated_file_is_opened_anew) {
    write_cdr_file_line(v, str("r/cdr.csv"), false);
    write_cdr_file_line(v, str("r/cdr.csv"), false);
    std::filesystem::rename(path("r/cdr.csv"), path("r/old.csv"));
    write_cdr_file_line(v, str("r/cdr.csv"), false);  // may still go to the moved file
    usleep(1100000);
    write_cdr_file_line(v, str("r/cdr.csv"), false);
    std::filesystem::remove(path("r/cdr.csv"));
    usleep(1100000);
    write_cdr_file_line(v, str("r/cdr.csv"), false);
    auto count = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) n++;
        return n;
    };
    size_t old_lines = count(read_text(path("r/old.csv")));
    EXPECT_GE(old_lines, 2u);
    EXPECT_LE(old_lines, 3u);
    EXPECT_EQ(count(read_text(path("r/cdr.csv"))), 1u) << "the line after the removal";
}

TEST_F(outputs_test, line_fields_in_order_with_and_without_quality_report) {
    set_setting(s_cdr_field_seperator, str(";"), false);
    v.connect = str();
    v.talk_seconds = 0;
    v.local = str("201");
    v.answering = str("202");
    v.service = str("17");
    v.report = str("MOSCQ=4.1");
    std::string line = S(format_cdr_file_line(v));
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    std::vector<std::string> f = csv_fields(line.substr(0, line.size() - 2), ";");
    ASSERT_EQ(f.size(), 18u) << line;
    EXPECT_EQ(f[0], "example");
    EXPECT_EQ(f[1], "prim@pbx");
    EXPECT_EQ(f[2], "leg-call-id-1");
    EXPECT_EQ(f[3], "Alice (201)");
    EXPECT_EQ(f[5], "O");
    EXPECT_EQ(f[6], "extcall");
    EXPECT_EQ(f[7], "20240305120000");
    for (int empty : {8, 10, 13, 14, 15}) EXPECT_EQ(f[empty], "") << "field " << empty + 1;
    EXPECT_EQ(f[9], "20240305123010");
    EXPECT_EQ(f[11], "201");
    EXPECT_EQ(f[12], "+4930123456");
    EXPECT_EQ(f[16], "202");
    EXPECT_EQ(f[17], "17");

    set_setting(s_cdr_call_quality_report, str("true"), false);
    v.trunk = trunk;
    v.connect = str("1709640010.000");
    domains.set(d, str("tz"), str("Plus2"), false, false);
    line = S(format_cdr_file_line(v));
    f = csv_fields(line.substr(0, line.size() - 2), ";");
    ASSERT_EQ(f.size(), 19u) << line;
    EXPECT_EQ(f[7], "20240305140000") << "times in the domain's zone";
    EXPECT_EQ(f[8], "20240305140010");
    EXPECT_EQ(f[10], "carrier");
    EXPECT_EQ(f[16], "MOSCQ=4.1");
    EXPECT_EQ(f[17], "202");

    v.domain = 0;
    EXPECT_EQ(S(format_cdr_file_line(v)), "");
}

// Display names from the network holding the separator, quotes or line
// ends keep every column in place for a CSV reader.
TEST_F(outputs_test, fields_holding_the_separator_or_quotes_are_quoted) {
    const char* separators[] = {",", ";", "||", ""};
    for (const char* sep : separators) {
        set_setting(s_cdr_field_seperator, str(sep), false);
        v.from = str("\"Smith, \\\"Jo\\\"; ||x\" <sip:201@example>");
        v.cmc = str("a\r\nb");
        v.remote = str("plain");
        std::string line = S(format_cdr_file_line(v));
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.find("\r\n"), line.find("\"a\r\nb\"") + 2) << "a line end left unquoted, sep " << sep;
        if (!*sep) continue;
        std::vector<std::string> f = csv_fields(line.substr(0, line.size() - 2), sep);
        ASSERT_EQ(f.size(), 18u) << sep << ": " << line;
        EXPECT_EQ(f[3].find("Smith, "), 0u) << f[3];
        EXPECT_NE(f[3].find("\"Jo"), std::string::npos) << f[3];
        EXPECT_EQ(f[12], "plain");
        EXPECT_EQ(f[14], "a\r\nb");
    }
}

TEST_F(outputs_test, pad_fits_values_to_the_width) {
    struct pad_case {
        const char* value;
        int width;
        const char* expected;
    } cases[] = {
        {"123456789012", 5, "89012"}, {"abc", 5, "  abc"}, {"abc", 0, "abc"}, {"", 3, "   "}, {"abc", 3, "abc"},
    };
    for (const pad_case& c : cases) EXPECT_EQ(S(pad_cdr_field(str(c.value), c.width)), c.expected) << c.value;
    EXPECT_EQ(pad_cdr_field(str("x"), 2000000000).length(), cdr_field_width_limit);
}

TEST_F(outputs_test, format_variables_and_widths) {
    v.call_id = str("abcdefghijkl");
    v.hold_ms = str("300000");
    v.ring_ms = str("12999");
    v.wait_ms = str();
    v.service = dec(a201);
    v.account_text = dec(a201);
    v.ext_text = dec(a201);
    v.trunk_text = dec(trunk);
    v.cmc = str("77");
    v.rec = str("recordings/r1.wav");
    v.inbound = true;
    struct format_case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"$5i", "hijkl"},
        {"$15i", "   abcdefghijkl"},
        {"$(call_id);$d", "abcdefghijkl;1800"},
        {"$i;$(duration)", "abcdefghijkl;1800"},
        {"$C $d $s $(talk_duration) $(extn_duration)", "1800 1800 1500 1800 1500"},
        {"[$(unknown)][$q][$$][$5$]", "[][][$][$]"},
        {"a$(b", "ab"},
        {"end$", "end"},
        {"$()x", "x"},
        {"$v|$m|$l|$M|$r|$o|$(record_location)", "extcall|example|de|77|+4930123456|I|recordings/r1.wav"},
        {"$F|$T|$(calling)", "201@example|+4930123456@example|201@example"},
        {"$I|$R|$e|$x|$y", "201@example|201@example|201|carrier|"},
        {"$A|$E|$W|$4W|$S", "12|300||    |1709640000"},
        {"$w|$b|$B|$3b", "20240305120000|20240305|120000|20240305"},
        {"$(primary_call_id)|$3(primary_call_id)", "prim@pbx|pbx"},
        {"$c", "+4930123456"},
        {"$f", "\"Alice\" <sip:201@example>"},
        {"$(I)$(i)", ""},  // letters are no names
    };
    for (const format_case& c : cases) EXPECT_EQ(S(expand_cdr_format(v, str(c.format))), c.expected) << c.format;
    // Letters are case-sensitive: "I" is the IVR account, "i" the Call-ID.
    EXPECT_NE(S(expand_cdr_format(v, str("$I"))), S(expand_cdr_format(v, str("$i"))));
    v.to = str();
    EXPECT_EQ(S(expand_cdr_format(v, str("$c|$T"))), "201|");
}

TEST_F(outputs_test, hostile_formats_stay_bounded) {
    EXPECT_EQ(expand_cdr_format(v, str("$9999999999i")).length(), cdr_field_width_limit);
    EXPECT_EQ(expand_cdr_format(v, str("$99999999999999999999999i")).length(), cdr_field_width_limit);
    std::string big;
    while (big.size() < 65536) big += "$999i$(";
    auto t0 = std::chrono::steady_clock::now();
    str out = expand_cdr_format(v, str::from(big));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_LE(out.length(), (int)(big.size() / 5 + 1) * cdr_field_width_limit);
    EXPECT_GT(out.length(), 0);
}

TEST_F(outputs_test, collector_address_from_the_destination) {
    struct address_case {
        const char* destination;
        const char* address;
    } cases[] = {
        {"cdr:collector:9000", "collector:9000"}, {"cdr:collector", "collector:12000"},
        {"cdr:collector:0", "collector:12000"},   {"cdr:collector:-5", "collector:12000"},
        {"cdr:collector:abc", "collector:12000"}, {"cdr:", ":12000"},
        {"CDR:10.0.0.1:12001:x", "10.0.0.1:12001"},
    };
    for (const address_case& c : cases) EXPECT_EQ(S(cdr_text_address(str(c.destination))), c.address) << c.destination;
}

TEST_F(outputs_test, text_record_reaches_the_collector_with_its_log_lines) {
    loopback_collector collector;
    set_setting(s_cdr_format, str("$i;$5d;$o"), false);
    set_log_facility(LOG_SOAP, true);
    str destination = str::format("cdr:127.0.0.1:%d", collector.port());
    send_cdr_text_record(v, destination);
    EXPECT_EQ(collector.receive_until_close(), "leg-call-id-1; 1800;O\r\n");
    EXPECT_EQ(level_of("The cdr format string is $i;$5d;$o"), 8);
    EXPECT_EQ(level_of(str::format("SOAP: send CDR to %s", destination).to_string()), 9);
    {
        mutex_holder h(log_mutex);
        for (const log_record& r : log_entries)
            if (r.text.view().find("SOAP: send CDR") == 0) {
                EXPECT_EQ(S(r.context), "leg-call-id-1; 1800;O");
            }
    }
    set_setting(s_cdr_format, str(""), false);
    send_cdr_text_record(v, destination);
    EXPECT_EQ(collector.receive_until_close(), "\r\n") << "an empty format sends an empty line";
}

// --- the e-mails ----------------------------------------------------------

// The spool's messages in order.
std::vector<email_message> spooled() {
    std::vector<email_message> out;
    for (int n = 1; n < 100; n++) {
        str text = read_file(str::format("spool/%07d-00.msg", n), true);
        if (text.empty()) break;
        email_message m;
        m.from_spool_text(text);
        out.push_back(m);
    }
    return out;
}

struct mime_part {
    std::string headers, content;  // content decoded from base64
    size_t longest_line = 0;
};

// The parts of a multipart body by its boundary; ok when the preamble, the
// boundary lines and the final boundary are as they should be.
std::vector<mime_part> parts_of(const email_message& m, bool& ok) {
    std::string type = S(m.content_type);
    std::string lead = "multipart/mixed;boundary=\"";
    ok = type.compare(0, lead.size(), lead) == 0 && type.back() == '"';
    std::string boundary = ok ? type.substr(lead.size(), type.size() - lead.size() - 1) : "";
    std::string body = S(m.body);
    std::string preamble = "This is a multi-part message in MIME format.\r\n\r\n";
    ok = ok && body.compare(0, preamble.size(), preamble) == 0;
    std::string final_line = "--" + boundary + "--\r\n";
    ok = ok && body.size() >= final_line.size() && body.substr(body.size() - final_line.size()) == final_line;
    std::vector<mime_part> out;
    std::string mark = "--" + boundary + "\r\n";
    size_t at = body.find(mark);
    while (ok && at != std::string::npos) {
        size_t start = at + mark.size();
        size_t next = body.find("\r\n--" + boundary, start);
        if (next == std::string::npos) break;
        std::string whole = body.substr(start, next - start);
        size_t gap = whole.find("\r\n\r\n");
        mime_part p;
        p.headers = whole.substr(0, gap);
        std::string encoded = gap == std::string::npos ? "" : whole.substr(gap + 4);
        size_t line_start = 0;
        while (line_start <= encoded.size()) {
            size_t e = encoded.find("\r\n", line_start);
            if (e == std::string::npos) e = encoded.size();
            p.longest_line = std::max(p.longest_line, e - line_start);
            line_start = e + 2;
        }
        p.content = S(base64_decode(str::from(encoded)));
        out.push_back(p);
        at = body.find(mark, next + 2);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(text.substr(at) + "(no CR LF)");
            break;
        }
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

class email_test : public outputs_test {
protected:
    void SetUp() override {
        outputs_test::SetUp();
        set_setting(s_email_from, str("pbx@example.org"), false);
        set_setting(s_sys_name, str("PBX1"), false);
    }
};

TEST_F(email_test, trunk_call_email_one_message_per_address_with_two_base64_parts) {
    v.trunk = trunk;
    v.service = str("17");
    v.cost = str("0.12");
    v.ip = str("192.0.2.1");
    v.rec = str("recordings/r.wav");
    v.cmc = str("77");
    v.connect = str("1709640000.000");
    v.end = str("1709643725.900");  // 3725 s of talk
    v.remote = str("+4930123456\r\nBcc: <evil@x.test>");
    send_cdr_mail(v, str("a@x.test; ;Bob <b@y.test>"));
    std::vector<email_message> mails = spooled();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(S(mails[0].to), "<a@x.test>");
    EXPECT_EQ(S(mails[1].to), "Bob<b@y.test>");
    for (const email_message& m : mails) {
        EXPECT_EQ(S(m.subject), "PBX1: Trunk CDR for call with +4930123456Bcc: <evil@x.test>");
        EXPECT_EQ(S(m.transfer_encoding), "");
        bool ok = false;
        std::vector<mime_part> p = parts_of(m, ok);
        EXPECT_TRUE(ok) << S(m.body);
        ASSERT_EQ(p.size(), 2u);
        for (const mime_part& part : p) {
            EXPECT_EQ(part.headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain");
            EXPECT_LE(part.longest_line, 72u);
        }
        EXPECT_EQ(p[1].content, "") << "the quality report part is there also when empty";
        std::vector<std::string> expected = {
            "From: \"Alice\" <sip:201@example>", "To: <sip:+4930123456@example;user=phone>",
            "Primary-CID: prim@pbx", "Call-ID: leg-call-id-1", "Direction: O", "Type: extcall",
            "Remote: +4930123456\r\nBcc: <evil@x.test>", "Local: 201", "TrunkName: carrier",
            "TrunkID: " + std::to_string(trunk), "Domain: example", "LocalTime: 20240305120000",
            "Start: 20240305120000", "Connect: 20240305120000", "DurationHHMMSS: 1:02:05", "DurationSec: 3725",
            "End: 20240305130205", "AccountNumber: 17", "Cost: 0.12", "IPAdr: 192.0.2.1",
            "RecordLocation: recordings/r.wav", "CMC: 77"};
        std::string joined;
        for (const std::string& l : expected) joined += l + "\r\n";
        EXPECT_EQ(p[0].content, joined);
    }
    // The base64 lines are 72 characters wide when the text is long enough.
    bool ok = false;
    EXPECT_EQ(parts_of(mails[0], ok)[0].longest_line, 72u);
}

TEST_F(email_test, alert_and_optional_lines) {
    struct alert_case {
        int score;
        const char* threshold;
        bool alert;
    } cases[] = {{30, "35", true}, {40, "35", false}, {35, "35", false}, {127, "30", false},
                 {127, "128", true}, {127, "abc", false}, {30, "-5", false}};
    for (const alert_case& c : cases) {
        set_setting(s_mos_threshold, str(c.threshold), false);
        v.score = c.score;
        std::string lines = S(trunk_cdr_email_lines(v));
        EXPECT_EQ(lines.compare(0, 13, "Alert: true\r\n") == 0, c.alert) << c.score << " " << c.threshold;
    }
    v.connect = str();
    std::string lines = S(trunk_cdr_email_lines(v));
    for (const char* absent : {"Connect:", "DurationHHMMSS:", "DurationSec:", "AccountNumber:", "Cost:", "IPAdr:",
                               "RecordLocation:", "CMC:"})
        EXPECT_EQ(lines.find(absent), std::string::npos) << absent;
    EXPECT_NE(lines.find("TrunkName: \r\nTrunkID: 0\r\n"), std::string::npos);
}

TEST_F(email_test, empty_address_list_or_no_sender_queues_nothing) {
    send_cdr_mail(v, str(""));
    send_cdr_mail(v, str(" ; "));
    EXPECT_TRUE(spooled().empty());
    set_log_facility(LOG_EMAIL, true);
    set_setting(s_email_from, str(""), false);
    send_cdr_mail(v, str("a@x.test"));
    EXPECT_TRUE(spooled().empty());
    EXPECT_EQ(log.count("No from address for sending text email"), 1);
}

class extension_email_test : public email_test {
protected:
    void SetUp() override {
        email_test::SetUp();
        set_setting(s_email_global, str("true"), false);
        extensions.set(users.get(a201, str("id")).to_int(), str("email_address"), str("alice@x.test"), false, false);
    }
    int add_row(const char* direction, const char* connect, const char* report) {
        int row = cdre.create_row(false);
        auto set = [row](const char* c, const str& value) { cdre.set(row, str(c), value, false, false); };
        set("cid", str("prim@pbx"));
        set("i", str("prim@pbx"));
        set("f", str("\"Bob\r\nX\" <sip:+4930999@example>"));
        set("t", str("<sip:201@example>"));
        set("o", str(direction));
        set("u", dec(a201));
        set("r", str("sip:201@192.0.2.5"));
        set("d", dec(d));
        set("s", str("1709640000.000"));
        set("c", str(connect));
        set("e", str("1709640065.000"));
        set("p", str("192.0.2.5"));
        set("vq", str(report));
        set("ct", str("r"));
        set("y", str("extcall"));
        cdre.save_row(row, false);
        return row;
    }
};

TEST_F(extension_email_test, direction_subject_and_parts_follow_the_row) {
    struct row_case {
        const char* direction;
        const char* connect;
        const char* report;
        const char* subject;
        const char* shown;
        size_t parts;
    } cases[] = {
        {"O", "1709640005.000", "MOSCQ=4.2", "CDR for call with \"BobX\" <sip:+4930999@example>", "I", 2},
        {"I", "", "", "CDR for call with <sip:201@example>", "O", 1},
    };
    int n = 0;
    for (const row_case& c : cases) {
        send_extension_cdr_email(add_row(c.direction, c.connect, c.report));
        std::vector<email_message> mails = spooled();
        ASSERT_EQ(mails.size(), (size_t)++n);
        const email_message& m = mails.back();
        EXPECT_EQ(S(m.to), "<alice@x.test>");
        EXPECT_EQ(S(m.subject), c.subject) << "the system name is for system mails only";
        EXPECT_EQ(S(m.transfer_encoding), "") << "a multipart body carries no base64 of its own";
        bool ok = false;
        std::vector<mime_part> p = parts_of(m, ok);
        EXPECT_TRUE(ok) << S(m.body);
        ASSERT_EQ(p.size(), c.parts);
        EXPECT_EQ(p[0].headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain;charset=\"us-ascii\"");
        if (c.parts == 2) {
            EXPECT_EQ(p[1].headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain");
            EXPECT_EQ(p[1].content, c.report);
        }
        std::vector<std::string> l = lines_of(p[0].content);
        ASSERT_GE(l.size(), 10u);
        EXPECT_EQ(p[0].content.find("From: \"Bob\r\nX\" <sip:+4930999@example>\r\nTo: <sip:201@example>\r\n"), 0u);
        EXPECT_EQ(l[l.size() - 2].find("End: 20240305120105"), 0u) << l[l.size() - 2];
        std::string text = p[0].content;
        EXPECT_NE(text.find(std::string("\r\nDirection: ") + c.shown + "\r\nType: extcall\r\nDomain: example\r\n"
                            "Extension: "),
                  std::string::npos);
        EXPECT_NE(text.find("\r\nRedirect: sip:201@192.0.2.5\r\nLocalTime: 20240305120000\r\nStart: 20240305120000\r\n"),
                  std::string::npos);
        bool answered = *c.connect != 0;
        EXPECT_EQ(text.find("\r\nConnect: 20240305120005\r\nDurationHHMMSS: 0:01:00\r\nDurationSec: 60\r\nEnd: ") !=
                      std::string::npos,
                  answered);
        EXPECT_EQ(text.find("Duration") != std::string::npos, answered);
        EXPECT_NE(text.find("\r\nIPAdr: 192.0.2.5\r\n"), std::string::npos);
    }
}

TEST_F(extension_email_test, refusals_are_logged_and_queue_nothing) {
    set_log_facility(LOG_EMAIL, true);
    send_extension_cdr_email(9999);
    EXPECT_EQ(log.count("Cannot send Email to user 0"), 1);
    extensions.set(users.get(a201, str("id")).to_int(), str("email_address"), str(""), false, false);
    send_extension_cdr_email(add_row("O", "", ""));
    EXPECT_EQ(log.count("No valid destination address for sending email to user"), 1);
    EXPECT_TRUE(spooled().empty());
}

}  // namespace
