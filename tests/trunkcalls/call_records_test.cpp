// Call detail records: which legs write cdrt and cdre rows of which kind,
// the destination list, the "Trunk-CDR" post as a collector receives it, and
// the compact time text.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../calls/hangup_fixture.h"
#include "config/time_zones.h"
#include "core/file.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls/call_records.h"
#include "trunkcalls/voice_quality.h"
#include "../common/loopback_collector.h"

using namespace hangup_fixture;

namespace {

// Holds the time, in milliseconds since 1970, that the wall clock reports while these tests run.
// It is a function-local static because the clock hook is a plain function that cannot carry state
// of its own, so the fixture writes the value here and read_fixed hands it out.
uint64_t& fixed_ms() {
    static uint64_t ms = 0;
    return ms;
}
void read_fixed(uint64_t& ms) { ms = fixed_ms(); }

// Gives each test the same answered call between two extensions at a frozen time. Both legs carry
// the same connect time, so ending either one now yields the same talk time: 1700003725.123 minus
// 1700000000.5 is 3724.623 seconds, which the records show as 3725.
class records_test : public hangup_test_base {
protected:
    void SetUp() override {
        // The base set-up must come first, since the lines below write into call and leg rows that
        // it prepares.
        hangup_test_base::SetUp();
        fixed_ms() = 1700003725123ull;
        timestamp::set_wall_clock(read_fixed);
        legs.set(primary, str("connect"), str("1700000000.5"), false, false);
        legs.set(callee, str("connect"), str("1700000000.5"), false, false);
        cobjs.set(call, str("id"), str("abc@pbx"), false, false);
    }
    void TearDown() override {
        // The hook is process-wide, so it is taken out here; otherwise tests of other fixtures in
        // the same binary would keep seeing the frozen time.
        timestamp::set_wall_clock(nullptr);
        hangup_test_base::TearDown();
    }
};

// The letters in o are seen from the exchange, not from the extension: the dialling party's leg
// comes in and gets I, the called party's leg goes out and gets O. Both rows share the call's id,
// and u tells whose record it is.
TEST_F(records_test, two_extensions_write_a_dialled_and_a_received_record_and_no_trunk_record) {
    hang_up("5");
    hang_up("9");
    EXPECT_EQ(cdrt.row_count(), 0);
    std::vector<int32_t> r = cdre.select_all(10, 0, false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(cell(cdre, r[0], "ct"), "d");
    EXPECT_EQ(cell(cdre, r[0], "u"), std::to_string(a201));
    EXPECT_EQ(cell(cdre, r[0], "o"), "I");
    EXPECT_EQ(cell(cdre, r[1], "ct"), "r");
    EXPECT_EQ(cell(cdre, r[1], "u"), std::to_string(a202));
    EXPECT_EQ(cell(cdre, r[1], "o"), "O");
    for (int row : r) {
        EXPECT_EQ(cell(cdre, row, "i"), "abc@pbx");
        EXPECT_EQ(cell(cdre, row, "cid"), "abc@pbx");
        EXPECT_EQ(cell(cdre, row, "s").empty(), false);
        // The end time is the frozen clock written as seconds with a three-digit fraction:
        // 1700003725123 ms becomes 1700003725.123.
        EXPECT_EQ(cell(cdre, row, "e"), "1700003725.123");
        EXPECT_EQ(cell(cdre, row, "rec"), "") << "rec set without a recording";
    }
}

// Two legs ring for the same account, a202, while a201 is the caller. Three legs end, yet only one
// row may appear: the second leg of a202 must not repeat the missed call, and the caller's own
// unanswered attempt leaves no row.
TEST_F(records_test, a_missed_call_is_recorded_once_and_an_unanswered_own_call_never) {
    int ringing = add_call("", "alerting");
    cobjs.set(ringing, str("id"), str("m1@pbx"), false, false);
    cobjs.set(ringing, str("from"), str("<sip:201@pbx.example>"), false, false);
    cobjs.set(ringing, str("tr"), str("missed"), false, false);
    int caller = add_leg(ringing, "101", a201, false);
    legs.set(caller, str("inbound"), str("true"), false, false);
    add_leg(ringing, "102", a202, false);
    add_leg(ringing, "103", a202, false);
    // The call is ended before its legs hang up, so each hang-up below works on a call that
    // already carries its final state.
    cobj_terminate(ringing, 487, str("Request Terminated"));
    hang_up("102");
    hang_up("103");
    hang_up("101");
    std::vector<int32_t> r = cdre.select_all(10, 0, false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(cell(cdre, r[0], "ct"), "m");
    EXPECT_EQ(cell(cdre, r[0], "u"), std::to_string(a202));
}

// Column names mean different things in the two tables. In cdrt, i is the trunk's id and u takes
// the leg's cc value; in cdre, i is the call's id and u is the extension's account. The rec text
// is copied into both rows.
TEST_F(records_test, trunk_leg_of_an_extension_writes_both_rows_with_its_recording) {
    int t = trunks.create_row(false);
    trunks.set(t, str("name"), str("carrier"), false, false);
    // Storing the trunk's row id on the leg is what makes it a trunk leg; without it, as in the
    // first test, cdrt stays empty.
    legs.set(callee, str("trunk"), dec(t), false, false);
    legs.set(callee, str("rec"), str("recordings/x.wav"), false, false);
    legs.set(callee, str("cc"), str("0.25"), false, false);
    leg_end(call, callee, str("bye"), str());
    ASSERT_EQ(cdrt.row_count(), 1);
    int row = cdrt.select_all(1, 0, false)[0];
    EXPECT_EQ(cell(cdrt, row, "i"), std::to_string(t));
    EXPECT_EQ(cell(cdrt, row, "rec"), "recordings/x.wav");
    EXPECT_EQ(cell(cdrt, row, "u"), "0.25");
    EXPECT_EQ(cell(cdrt, row, "o"), "O");
    ASSERT_EQ(cdre.row_count(), 1);
    EXPECT_EQ(cell(cdre, cdre.select_all(1, 0, false)[0], "rec"), "recordings/x.wav");
}

TEST_F(records_test, soap_body_of_an_answered_leg_in_order_and_escaped) {
    legs.set(callee, str("source"), str("10.0.0.9:5060"), false, false);
    legs.set(callee, str("stat"), str("VQ <a&b>"), false, false);
    // The body below shows a RingDuration of 4 for this 4999, which fits milliseconds cut down to
    // whole seconds; rounding would give 5.
    cobjs.set(call, str("dr"), str("4999"), false, false);
    std::string body = S(cdr_soap_body(call, callee));
    std::vector<std::string> names;
    // Collects the opening tags in the order they occur and skips the closing ones. It relies on
    // text being escaped: a raw < in the Quality value would show up as an extra name and fail the
    // comparison.
    for (size_t p = body.find('<'); p != std::string::npos; p = body.find('<', p + 1)) {
        size_t e = body.find('>', p);
        std::string name = body.substr(p + 1, e - p - 1);
        if (name[0] != '/') names.push_back(name);
    }
    const std::vector<std::string> expected = {
        "sns:CDR", "PrimaryCallID", "CallID", "From", "To", "Direction", "Type", "RemoteParty",
        "LocalParty", "TrunkName", "TrunkID", "Domain", "LocalTime", "TimeStart", "RingDuration",
        "Extension", "TimeConnected", "DurationHHMMSS", "Duration", "TimeEnd", "IPAdr", "Quality"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(body.find("<From>&quot;Al&quot; &lt;sip:201@pbx.example&gt;;tag=a1</From>"), std::string::npos);
    // 3725 seconds split into 3600 + 120 + 5, hence 1:02:05. The hour has no leading zero, while
    // minutes and seconds are padded to two digits.
    EXPECT_NE(body.find("<DurationHHMMSS>1:02:05</DurationHHMMSS><Duration>3725</Duration>"), std::string::npos);
    EXPECT_NE(body.find("<TimeConnected>20231114221320</TimeConnected>"), std::string::npos);
    EXPECT_NE(body.find("<RingDuration>4</RingDuration>"), std::string::npos);
    EXPECT_NE(body.find("<Quality>VQ &lt;a&amp;b&gt;</Quality>"), std::string::npos);
    // The leg has no trunk here, and the element is still written, with 0 as its value.
    EXPECT_NE(body.find("<TrunkID>0</TrunkID>"), std::string::npos);
    EXPECT_NE(body.find("<Extension>202@pbx.example</Extension>"), std::string::npos);

    // An empty connect time marks the leg as never answered. The three elements that depend on it
    // are then left out altogether, not written empty or as zero.
    legs.set(callee, str("connect"), str(), false, false);
    std::string unanswered = S(cdr_soap_body(call, callee));
    // The closing bracket in each search text matters: without it, <Duration would also match
    // DurationHHMMSS.
    for (const char* name : {"<TimeConnected>", "<DurationHHMMSS>", "<Duration>"})
        EXPECT_EQ(unanswered.find(name), std::string::npos) << name;
}

// Scheme in any case, runs of blanks, an unknown scheme skipped, a word
// without colon refused by the client, the e-mail output still served.
TEST_F(records_test, destination_list_posts_trunk_cdr_to_the_collector) {
    loopback_collector c;
    std::string url = "HTTP://127.0.0.1:" + std::to_string(c.port()) + "/cdr";
    domains.set(d, str("cdr_adr"), str::from("ftp://x.example   " + url + "  http\tmailto:a@x.example;b@y.example"),
                false, false);
    // The log capture has to exist before the leg ends, because the line naming the destination is
    // logged while the record is being sent out. The URL is expected there with its upper-case
    // scheme unchanged.
    facility_log soap(LOG_SOAP, 9);
    leg_end(call, callee, str("bye"), str());
    EXPECT_EQ(soap.count("SOAP: Store CDR in " + url), 1);
    std::string request = c.receive_request();
    ASSERT_FALSE(request.empty()) << "no post reached the collector";
    EXPECT_EQ(request.substr(0, 10), "POST /cdr ");
    EXPECT_NE(request.find("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"), std::string::npos);
    EXPECT_NE(request.find("<sns:CDR><PrimaryCallID>abc@pbx</PrimaryCallID>"), std::string::npos);
    EXPECT_NE(request.find("</sns:CDR>"), std::string::npos);
    EXPECT_FALSE(c.connection_within(300)) << "more than one post";
}

TEST_F(records_test, empty_domain_list_falls_back_to_the_setting_and_words_without_colon_are_harmless) {
    loopback_collector c;
    // The domain's list is still empty at this point, so the setting supplies the destination.
    set_setting(s_soap_cdr_adr, str::from("http://127.0.0.1:" + std::to_string(c.port()) + "/x"), false);
    leg_end(call, callee, str("bye"), str());
    EXPECT_FALSE(c.receive_request().empty());
    facility_log log(LOG_HTTP_CLIENT, 2);
    // A filled domain list takes the place of the setting. Of its three words only the bare http
    // leads to the client's complaint about an empty address, so the count is 1, not 3.
    domains.set(d, str("cdr_adr"), str("http nonsense mailto"), false, false);
    leg_end(call, primary, str("bye"), str());
    EXPECT_EQ(log.count("HTTP address is empty"), 1);
}

// A domain's own list may not write outside the working directory; the
// system's setting may; both write through the same destination.
TEST_F(records_test, file_names_of_a_domain_list_stay_inside_the_working_directory) {
    facility_log log(LOG_APP, 8);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Appending to the path of the working directory names a sibling of it, so the file lies
    // outside without needing any .. in the name.
    std::string outside = std::string(cwd) + "-system.csv";
    domains.set(d, str("cdr_adr"), str("file:../escape.csv file:inside/ok.csv"), false, false);
    leg_end(call, callee, str("bye"), str());
    EXPECT_EQ(log.count("CDR URL: File location is not configured properly"), 1);
    EXPECT_FALSE(read_file(str("inside/ok.csv"), true).empty());
    // The domain's list must be emptied first, or it would keep precedence and the setting would
    // never be consulted.
    domains.set(d, str("cdr_adr"), str(), false, false);
    set_setting(s_soap_cdr_adr, str::from("file:" + outside), false);
    leg_end(call, primary, str("bye"), str());
    // Closes the record file before it is read back and deleted.
    close_cdr_file();
    EXPECT_FALSE(read_file(str::from(outside), true).empty());
    remove(outside.c_str());
}

// One conversion: a time in seconds since 1970, the zone to show it in, and the expected fourteen
// digits, ordered year, month, day, hour, minute, second.
struct time_case {
    uint32_t seconds;
    const char* zone;
    const char* text;
};

// An empty or unknown zone name gives the same text as GMT. 86399 is the last second of 1 January
// 1970, so one hour of offset makes it 89999 and carries the date over to 00:59:59 on the 2nd.
TEST_F(records_test, cdr_time_is_fourteen_digits_of_the_zone) {
    define_time_zone(str("UTC+1"), 3600);
    const time_case cases[] = {
        {86399, "GMT", "19700101235959"}, {86399, "", "19700101235959"}, {86399, "Nowhere/Zone", "19700101235959"},
        {86399, "UTC+1", "19700102005959"}, {0, "GMT", "19700101000000"}, {1700000000, "GMT", "20231114221320"},
    };
    for (const time_case& c : cases) EXPECT_EQ(S(format_cdr_time(c.seconds, str(c.zone))), c.text) << c.zone;
}

// A report with a score feeds the graph; none leaves it alone.
TEST_F(records_test, quality_score_of_the_leg_reaches_the_graph) {
    // The graph is shared by the whole process, so pixels left by earlier calls have to go before
    // single ones are checked.
    reset_quality_graph();
    set_setting(s_timezone, str("GMT"), false);
    // With no connect time the drawn span begins at the leg's start: 1700003725 minus 1700003000
    // gives 725 seconds. The three columns fit a width of 360 seconds, as 83000 / 360 is 230.5 and
    // 83725 / 360 is 232.5, counted from midnight.
    legs.set(callee, str("connect"), str(), false, false);
    legs.set(callee, str("start"), str("1700003000.0"), false, false);
    leg_end(call, callee, str("bye"), str("LocalMetrics:\r\nQualityEst:MOSCQ=3.5\r\n"));
    // 23:03:20 is slot 230, row 70; 725 seconds cover three columns.
    for (int x : {230, 231, 232}) EXPECT_EQ(quality_graph().get_pixel(x, 70), 5) << x;
    EXPECT_NE(quality_graph().get_pixel(233, 70), 5);
    // The second leg gets the same start, so anything drawn for it would fall into the same
    // columns as the first; the pixel is compared with its earlier value rather than with a fixed
    // colour.
    legs.set(primary, str("start"), str("1700003000.0"), false, false);
    int before = quality_graph().get_pixel(230, 80);
    leg_end(call, primary, str("bye"), str("garbage"));
    EXPECT_EQ(quality_graph().get_pixel(230, 80), before);
}

}  // namespace
