// The report mails: call records of extensions, other accounts and domains,
// the domain status and the performance report, read back from the spool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/translation.h"
#include "mail_fixture.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/mutex.h"
#include "core/text.h"
#include "core/main_mutex.h"
#include "messaging/email_spool.h"
#include "messaging/maintenance_mail.h"
#include "messaging/system_email.h"

namespace {

// 2026-12-15 00:05:00 UTC: the report day of a run now is 2026-12-14.
const uint64_t now_s = 1797293100;
// now_s lies 86700 seconds later: one full day plus the five minutes past midnight. Offsets from
// day_s thus place a row before, inside or after the report day.
const uint64_t day_s = 1797206400;   // 2026-12-14 00:00:00 UTC

// The clock takes milliseconds, hence the factor of 1000.
timestamp fixed_now() { return timestamp(now_s * 1000); }
void no_pause() {}

// Builds the text form of a time as the tables store it: seconds, a dot, then the milliseconds
// without padding. With 400 the result ends in ".400", with the default in ".0".
std::string at(uint64_t seconds, int ms = 0) { return std::to_string(seconds) + "." + std::to_string(ms); }

// One mail read back from the spool. body is the text as spooled; html is filled just for base64
// bodies and stays empty otherwise, so the multipart test has to look at body.
struct mail {
    std::string to, subject, type, body, html;
};

// Fixture for the report tests: a domain "localhost" with account 41, the page templates copied to
// html/, and a fixed clock, so dates in subjects and rows can be compared as literals. The test
// body runs with main_mutex held.
class report_mail : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        // Replaces both the time and the pause made while walking the records. A test that wants
        // to act in the middle of a walk installs its own pause function instead.
        set_report_clock(fixed_now, no_pause);
        // The reports need a sender; the performance test shows that without this setting nothing
        // is spooled.
        set_setting(s_email_from, str("pbx@example.com"), false);
        // The result is not checked, as the directory may already exist. The path is relative to
        // the working directory, like "spool" below.
        mkdir("html", 0700);
        for (const char* name : {"email_usr_cdr.htm", "email_ivr_cdr.htm", "email_cdr.htm", "email_queue.htm",
                                 "email_performance.htm"}) {
            // Binary mode on both sides keeps the template's line ends unchanged.
            std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/" + name, std::ios::binary);
            ASSERT_TRUE(in.good()) << name;
            std::ofstream(std::string("html/") + name, std::ios::binary) << in.rdbuf();
        }
        mail_fixture::use_shipped_dictionary();
        d = add_domain("localhost");
        domains.set(d, str("email_from"), str("pbx@localhost"), false, false);
        a41 = add_account(d, "41");
        // Locked as the last step of the setup and released first in TearDown, so the lock spans
        // exactly the test body.
        main_mutex.lock();
    }
    void TearDown() override {
        main_mutex.unlock();
        // The hooks are global state; clearing them keeps this test's functions from reaching the
        // next one.
        set_report_clock(nullptr, nullptr);
    }
    // The spooled mails in queue order; each taken out of the spool.
    static std::vector<mail> spooled() {
        std::vector<std::string> names;
        std::error_code ec;
        // The error code overload yields an empty range when the directory cannot be opened, so a
        // spool that was never created reads as no mails rather than throwing.
        for (const auto& e : std::filesystem::directory_iterator("spool", ec))
            if (e.path().extension() == ".msg") names.push_back(e.path().string());
        // Directory iteration has no defined order; the queue order comes from sorting the file
        // names.
        std::sort(names.begin(), names.end());
        std::vector<mail> out;
        for (const std::string& n : names) {
            email_message m;
            m.from_spool_text(read_file(str::from(n), true));
            mail x{m.to.to_string(), m.subject.to_string(), m.content_type.to_string(), m.body.to_string(), ""};
            if (m.transfer_encoding == "base64") x.html = base64_decode(m.body).to_string();
            out.push_back(x);
            // Removal lets a test call this again after another send and see just the new mails.
            // Calling it twice for the same send gives an empty list the second time.
            std::filesystem::remove(n, ec);
        }
        return out;
    }
    // Adds a call record of an extension. A connect of 0 leaves "c" unset, which makes the call
    // unanswered. The end carries 400 ms, so an answered call lasts a fraction longer than the
    // whole seconds expected in the report, and the tests see that the fraction is dropped.
    int cdre_row(int account, uint64_t start, uint64_t connect, uint64_t end, const char* from, const char* to) {
        int r = cdre.create_row(false);
        cdre.set(r, str("u"), dec(account), false, false);
        cdre.set(r, str("s"), str::from(at(start)), false, false);
        if (connect) cdre.set(r, str("c"), str::from(at(connect)), false, false);
        cdre.set(r, str("e"), str::from(at(end, 400)), false, false);
        cdre.set(r, str("f"), str(from), false, false);
        cdre.set(r, str("t"), str(to), false, false);
        return r;
    }
    // Adds a domain call record. The call connects two seconds after its start and ends talk
    // seconds after that, so talk is the duration the report should show, not the ring time
    // included. An unanswered call lacks "c" but still has an end.
    int cdrt_row(uint64_t start, uint64_t talk, bool answered, const char* route = "r1") {
        int r = cdrt.create_row(false);
        cdrt.set(r, str("s"), str::from(at(start)), false, false);
        if (answered) cdrt.set(r, str("c"), str::from(at(start + 2)), false, false);
        cdrt.set(r, str("e"), str::from(at(start + 2 + talk)), false, false);
        cdrt.set(r, str("o"), str("out"), false, false);
        cdrt.set(r, str("f"), str("<sip:41@localhost>"), false, false);
        cdrt.set(r, str("t"), str("<sip:5550100@carrier.net;user=phone>"), false, false);
        cdrt.set(r, str("r"), str(route), false, false);
        cdrt.set(r, str("l"), str("L1"), false, false);
        cdrt.set(r, str("u"), str("41"), false, false);
        cdrt.set(r, str("i"), str("3"), false, false);
        // The row belongs to the fixture's domain; a test overwrites this field to move a row to
        // another one.
        cdrt.set(r, str("d"), dec(d), false, false);
        return r;
    }
    // The exact markup of one history row, line end included. Joining several and searching for
    // the result therefore proves both their order and that nothing stands between them.
    static std::string row4(const char* time, const char* from, const char* to, const char* duration) {
        return std::string("<tr><td>") + time + "</td><td>" + from + "</td><td>" + to + "</td><td>" + duration +
               "</td></tr>\r\n";
    }
    int d = 0, a41 = 0;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The page without its inline style attributes: the cells as a reader
// compares them.
std::string unstyled(std::string html) {
    // After an erase the search resumes at the same position, because the following text has moved
    // up to it.
    for (size_t at = html.find(" style=\""); at != std::string::npos; at = html.find(" style=\"", at)) {
        // The searched text is 8 characters long, so at + 8 is the first character of the
        // attribute's value and the next quote closes it.
        size_t end = html.find('"', at + 8);
        if (end == std::string::npos) break;
        html.erase(at, end + 1 - at);
    }
    return html;
}

TEST_F(report_mail, extension_report_by_call_end) {
    test_support::marked_log log(true);
    // Oldest first: an out-of-order row behind an earlier day is never visited.
    cdre_row(a41, day_s + 3600, day_s + 3601, day_s + 3700, "<sip:99@localhost>", "<sip:41@localhost>");
    // Ended 7000 seconds before midnight, at 22:03:20 the day before. The walk runs from the
    // newest row back and stops here, so the row from 99 above is not reached although it lies on
    // the report day.
    cdre_row(a41, day_s - 7200, day_s - 7190, day_s - 7000, "<sip:42@localhost>", "<sip:41@localhost>");
    // Answered at 23:59 the day before, ended at 00:01: the report day's.
    cdre_row(a41, day_s - 120, day_s - 60, day_s + 60, "\"Ann <b>\" <sip:42@localhost>", "<sip:41@localhost>");
    // Left out of the history and of the count: the page says 2 calls. The domain report differs,
    // as it counts unanswered calls.
    cdre_row(a41, day_s + 36000, 0, day_s + 36010, "<sip:43@localhost>", "<sip:41@localhost>");   // unanswered
    // Connected for 65.4 seconds, shown as 01:05.
    cdre_row(a41, day_s + 36000, day_s + 36005, day_s + 36070, "<sip:41@localhost>", "<sip:5550100@x.org>");
    // Ended at 00:04:50 on the following day. The walk must skip it and go on, since the rows
    // wanted lie behind it.
    cdre_row(a41, now_s - 60, now_s - 50, now_s - 10, "<sip:41@localhost>", "<sip:44@localhost>");   // a later day
    // The list is split at semicolons and trimmed. The entry with a control character and the
    // empty one after the last semicolon are dropped, leaving one mail.
    send_account_cdr_email(d, a41, str(" Boss <boss@example.com> ; not\x01an address;"), true);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "Boss<boss@example.com>");
    EXPECT_EQ(sent[0].subject, "41@localhost: Calls of 2026/12/14");
    EXPECT_TRUE(contains(sent[0].type, "text/html")) << sent[0].type;
    // Newest first, with the start time in the first column: the second call shows 23:58 although
    // it counts for the day it ended on. The name is escaped for HTML.
    std::string history = row4("10:00", "41", "5550100@x.org", "01:05") +
                          row4("23:58", "Ann &#60;b&#62; (42)", "41", "02:00");
    EXPECT_TRUE(contains(sent[0].html, history)) << sent[0].html;
    EXPECT_TRUE(contains(sent[0].html, "Calls: 2, talk time: 03:05")) << sent[0].html;
    // This searches the whole page, so the template and the other rows must not contain these
    // digits either.
    EXPECT_FALSE(contains(sent[0].html, "99")) << "the walk went past an earlier day";
    EXPECT_EQ(log.count("Sending CDR email to Boss<boss@example.com>"), 1);
}

TEST_F(report_mail, empty_day_and_own_report_time) {
    // A day without calls still sends a mail, with zero totals.
    send_account_cdr_email(d, a41, str("boss@example.com"), true);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(contains(sent[0].html, "Calls: 0, talk time: 00:00")) << sent[0].html;

    // With true as the last argument the account's own report time is respected: at 00:05 a report
    // set for 08:00 is not sent. With false it goes out regardless.
    users.set(a41, str("cdr_time"), str("08:00"), false, false);
    send_account_cdr_email(d, a41, str("boss@example.com"), true);
    EXPECT_TRUE(spooled().empty());
    send_account_cdr_email(d, a41, str("boss@example.com"), false);
    EXPECT_EQ(spooled().size(), 1u);
    // Neither an empty recipient list nor account 0 produces a mail.
    send_account_cdr_email(d, a41, str(""), false);
    send_account_cdr_email(d, 0, str("boss@example.com"), false);
    EXPECT_TRUE(spooled().empty());
}

TEST_F(report_mail, history_holds_the_newest_rows_and_totals_count_all) {
    // The limit applies to the listed rows alone. Of the calls at 01:00, 02:00 and 03:00 the
    // oldest is not listed, yet the totals still hold 3 calls of 10 seconds each.
    set_setting(s_cdr_email_size, str("2"), false);
    for (int i = 0; i < 3; i++)
        cdre_row(a41, day_s + 3600 * (i + 1), day_s + 3600 * (i + 1), day_s + 3600 * (i + 1) + 10, "<sip:42@localhost>",
                 "<sip:41@localhost>");
    send_account_cdr_email(d, a41, str("boss@example.com"), true);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(contains(sent[0].html, row4("03:00", "42", "41", "00:10") + row4("02:00", "42", "41", "00:10")));
    EXPECT_FALSE(contains(sent[0].html, "<td>01:00</td>"));
    EXPECT_TRUE(contains(sent[0].html, "Calls: 3, talk time: 00:30"));
}

// A row pruned while the walk let others work is passed over; the walk
// goes on with the row before it.
int pruned_row = 0, pauses = 0;
// Works through namespace variables, which the test sets before the walk.
void prune_during_pause() {
    // The second pause is the one before the pruned row is read.
    if (++pauses == 2 && pruned_row && cdre.has_row(pruned_row)) cdre.delete_row(pruned_row);
}

TEST_F(report_mail, rows_deleted_during_the_walk) {
    cdre_row(a41, day_s + 3600, day_s + 3600, day_s + 3610, "<sip:42@localhost>", "<sip:41@localhost>");
    pruned_row = cdre_row(a41, day_s + 7200, day_s + 7200, day_s + 7220, "<sip:43@localhost>", "<sip:41@localhost>");
    cdre_row(a41, day_s + 10800, day_s + 10800, day_s + 10830, "<sip:44@localhost>", "<sip:41@localhost>");
    // The counter outlives a test, so it starts from zero here.
    pauses = 0;
    set_report_clock(fixed_now, prune_during_pause);
    send_account_cdr_email(d, a41, str("boss@example.com"), true);
    pruned_row = 0;
    // One pause before each of the three rows, including the one deleted during its own pause.
    EXPECT_EQ(pauses, 3);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(contains(sent[0].html, row4("03:00", "44", "41", "00:30") + row4("01:00", "42", "41", "00:10")))
        << sent[0].html;
    // 30 and 10 seconds; the 20 seconds of the deleted row are not counted.
    EXPECT_TRUE(contains(sent[0].html, "Calls: 2, talk time: 00:40"));
}

TEST_F(report_mail, many_records_of_one_day) {
    // The starts run up to 05:33:19, so all the calls stay within the report day.
    for (int i = 0; i < 20000; i++)
        cdre_row(a41, day_s + i, day_s + i, day_s + i + 1, "<sip:42@localhost>", "<sip:41@localhost>");
    send_account_cdr_email(d, a41, str("boss@example.com"), true);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    // 20000 seconds are 5:33:20. Each call lasts 1.4 seconds, so the fraction is dropped per call;
    // summing first would give 28000 seconds.
    EXPECT_TRUE(contains(sent[0].html, "Calls: 20000, talk time: 5:33:20"));
    size_t rows = 0;
    // Counts the call rows by their opening tags, which works as long as no other row of the page
    // starts with a plain td cell.
    for (size_t p = sent[0].html.find("<tr><td>"); p != std::string::npos; p = sent[0].html.find("<tr><td>", p + 1))
        rows++;
    EXPECT_EQ(rows, 1000u);   // setting cdr_email_size
}

TEST_F(report_mail, other_accounts_report_their_talk_time) {
    int ivr = add_account(d, "70", "attendants");
    int r = cdri.create_row(false);
    cdri.set(r, str("u"), dec(ivr), false, false);
    // There is no end field; the end follows from the durations in milliseconds. Together they are
    // 135.999 seconds, so a call that started 100 seconds before midnight ends about 36 seconds
    // after it.
    cdri.set(r, str("s"), str::from(at(day_s - 100)), false, false);   // ends on the report day
    cdri.set(r, str("di"), str("30000"), false, false);
    cdri.set(r, str("dr"), str("40499"), false, false);
    // This alone is the talk time in the report. 65500 ms round up to 01:06.
    cdri.set(r, str("dt"), str("65500"), false, false);
    cdri.set(r, str("f"), str("\"Bo\" <sip:5551234@carrier;user=phone>"), false, false);
    cdri.set(r, str("t"), str("<sip:70@localhost>"), false, false);
    send_account_cdr_email(d, ivr, str("boss@example.com"), true);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "70@localhost: Calls of 2026/12/14");
    EXPECT_TRUE(contains(sent[0].html, row4("23:58", "Bo (5551234)", "70", "01:06"))) << sent[0].html;

    // A queue reports the statistics of the day that just ended, with its
    // call rows: the wall clock stands at the report time too.
    int queue = add_account(d, "80", "acds");
    int hung_up = cdri.create_row(false);
    cdri.set(hung_up, str("u"), dec(queue), false, false);
    cdri.set(hung_up, str("s"), str::from(at(day_s + 600)), false, false);
    // This value makes the call count as hung up while waiting, hence the "1 / 0" below.
    cdri.set(hung_up, str("r"), str("hw"), false, false);
    cdri.set(hung_up, str("f"), str("<sip:5550199@carrier>"), false, false);
    timestamp::set_wall_clock([](uint64_t& ms) { ms = now_s * 1000; });
    send_account_cdr_email(d, queue, str("boss@example.com"), true);
    // Reset right after the send, because the wall clock is static and would stay fixed for later
    // tests.
    timestamp::set_wall_clock(nullptr);
    sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Queue 80 on 2026/12/14") << sent[0].subject;
    // These cells carry inline styles that would break a literal comparison. The last check uses
    // the page as sent, since the class attribute is part of what it compares.
    std::string plain = unstyled(sent[0].html);
    EXPECT_TRUE(contains(plain, "<tr><th>Calls</th><td>1</td></tr>")) << sent[0].html;
    EXPECT_TRUE(contains(plain, "<th>Hung up while waiting / ringing</th><td>1 / 0</td>")) << sent[0].html;
    EXPECT_TRUE(contains(sent[0].html, "<tr><td class=\"cText\">5550199</td>")) << sent[0].html;
}

TEST_F(report_mail, domain_report_of_the_last_day) {
    // The window is the 24 hours before the current full hour. At 00:05 that hour is 00:00, so the
    // window starts exactly at day_s.
    uint64_t window = (now_s - now_s % 3600) - 86400;
    cdrt_row(window - 1, 10, true);                  // before the window: ends the walk
    cdrt_row(window, 59, true);                      // 00:00 UTC, 59 s
    // The route also checks the escaping of markup characters in a cell.
    cdrt_row(window + 3600, 0, false, "<b>&");       // unanswered, counted
    cdrt_row(window + 7200, 7322, true);             // 2:02:02
    cdrt_row(now_s - now_s % 3600, 5, true);         // the current hour: not yet
    // Inside the window but moved to another domain on the next line, so the report must leave it
    // out.
    int other = cdrt_row(window + 100, 5, true);
    cdrt.set(other, str("d"), str("99"), false, false);
    test_support::marked_log log(true);
    send_cdr_report_email(0, d, str("a@example.com;b@example.com"));
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subject, "Call records of 2026/12/14");
    auto row8 = [](const char* time, const char* route, const char* duration) {
        return std::string("<tr><td>") + time + "</td><td>out</td><td>41</td><td>5550100</td><td>" + route +
               "</td><td>L1</td><td>" + duration + "</td><td>41</td></tr>\r\n";
    };
    // Oldest first, unlike the extension report, and with no leading zero in the hour. The
    // unanswered call has an empty duration.
    std::string history = row8("0:00", "r1", "00:59") + row8("1:00", "&#60;b&#62;&#38;", "") + row8("2:00", "r1", "2:02:02");
    EXPECT_TRUE(contains(sent[0].html, history)) << sent[0].html;
    // 59 and 7322 seconds make 7381, which is 2:03:01; the unanswered call adds to the count but
    // not to the time.
    EXPECT_TRUE(contains(sent[0].html, "Calls: 3, talk time: 2:03:01")) << sent[0].html;
    EXPECT_EQ(sent[1].html, sent[0].html);
    // The address may be logged with or without angle brackets; the two texts exclude each other,
    // so the sum is 1 for one log entry.
    EXPECT_EQ(log.count("Sending CDR email to <b@example.com>") + log.count("Sending CDR email to b@example.com"), 1);

    domains.set(d, str("display"), str("Head Office"), false, false);
    send_cdr_report_email(0, d, str("a@example.com"));
    sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Head Office (localhost): Call records of 2026/12/14");

    std::set<int> rows;
    // The rows carry 3 in "i", so asking for 4 finds none.
    collect_cdr_report_rows(now_s, rows, 4, 0);
    EXPECT_TRUE(rows.empty());
    collect_cdr_report_rows(now_s, rows, 3, 0);
    // Three reported calls plus the one of the other domain, which is not filtered out here. The
    // row before the window and the one in the current hour are missing.
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(report_mail, parties_times_and_windows) {
    struct row {
        const char* address;
        const char* shown;
    } rows[] = {
        {"<sip:41@localhost>", "41"},
        {"\"41\" <sip:41@localhost>", "41"},
        {"\"Ann\" <sip:5551234@carrier.net;user=phone>", "Ann (5551234)"},
        {"\"Bob\" <sip:bob@other.org>", "Bob (bob@other.org)"},
        {"<sip:carol@other.org>", "carol@other.org"},
    };
    // A name equal to the number is not repeated, a phone number loses its host, and a user of a
    // foreign domain keeps it.
    for (const row& r : rows) EXPECT_EQ(format_cdr_party(d, str(r.address)).to_string(), r.shown) << r.address;
    EXPECT_EQ(format_cdr_time(str(), day_s + 3 * 3600 + 7 * 60).to_string(), "3:07");
    // The last second of an hour still belongs to that hour's start.
    EXPECT_EQ(hour_start(day_s + 3599), day_s);
    // 01:00:01 is first cut to 01:00, then moved back by a day.
    EXPECT_EQ(previous_day_hour_start(day_s + 3601), day_s - 86400 + 3600);
    EXPECT_EQ(format_uptime(2 * 86400 + 3 * 3600 + 4 * 60 + 5).to_string(), "2 03:04:05");
    // The 61 seconds carry into the minutes: one day, one hour, one minute, one second.
    EXPECT_EQ(format_uptime(86400 + 3600 + 61).to_string(), "1 01:01:01");
    // Without a record there is nothing to send; the same call succeeds once a row exists.
    EXPECT_FALSE(send_last_cdr_email(a41));
    cdre_row(a41, day_s, day_s + 1, day_s + 9, "<sip:42@localhost>", "<sip:41@localhost>");
    EXPECT_TRUE(send_last_cdr_email(a41));
}

TEST_F(report_mail, domain_status_attachment) {
    domains.set(d, str("display"), str("Head Office"), false, false);
    add_account(d, "42");
    add_account(d, "50", "hunts");
    add_account(d, "L1", "colines");
    // The second domain has an account of the same name. It must not raise the count, which stays
    // at 2 extensions, 1 hunt group and 1 CO line.
    int other = add_domain("other.org");
    add_account(other, "41");
    // Empties the outbox, so the single mail expected below can come only from the status report.
    take_system_email_outbox();
    test_support::marked_log log(true);
    send_domain_status_email(d, str("ops@example.com; bad\x01"));
    std::vector<system_email> sent = take_system_email_outbox();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject.to_string(), "Status of Head Office (localhost)");
    EXPECT_EQ(sent[0].body.to_string(),
              "Please find the attached text file for the accounts & registration status on 2026/12/14");
    EXPECT_EQ(sent[0].attachment.to_string(),
              "Status of Head Office (localhost) on 2026/12/14\n\n"
              "Domain Name: Head Office (localhost)\r\n\r\n"
              "Total: 4\r\n\r\n"
              "Extensions: 2\r\nAttendants: 0\r\nConferences: 0\r\nPark Orbits: 0\r\nHuntGroups: 1\r\nACDs: 0\r\n"
              "CallingCards: 0\r\nPaging: 0\r\nServiceFlags: 0\r\nIVRnodes: 0\r\nCOlines: 1\r\n\r\n"
              "Registrations: 0\r\n");
    EXPECT_EQ(log.count("Sending CDR email to <ops@example.com>") + log.count("Sending CDR email to ops@example.com"),
              1);
}

TEST_F(report_mail, performance_report_with_four_images) {
    set_setting(s_sys_name, str("PBX1"), false);
    send_performance_email(str("ops@example.com"), str("BMcpu"), str("BMcalls"), str("BMregs"), str("BMmos"));
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "PBX1: Performance report 2026/12/14");
    // rfind with position 0 tests whether the text starts with the prefix, which is 28 characters
    // long including the opening quote.
    ASSERT_EQ(sent[0].type.rfind("multipart/related;boundary=\"", 0), 0u) << sent[0].type;
    // Skips those 28 characters and also leaves out the closing quote at the end, hence size minus
    // 29.
    std::string boundary = sent[0].type.substr(28, sent[0].type.size() - 29);
    // A reference into sent, valid only while sent is not assigned anew.
    const std::string& body = sent[0].body;
    EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n--" + boundary + "\r\n", 0), 0u);
    size_t html = body.find("Content-Type: text/html");
    size_t last = html;
    ASSERT_NE(html, std::string::npos);
    struct part {
        const char* id;
        const char* bmp;
    } parts[] = {{"<performance.bmp>", "BMcpu"}, {"<calls.bmp>", "BMcalls"}, {"<registrations.bmp>", "BMregs"},
                 {"<mos.bmp>", "BMmos"}};
    for (const part& p : parts) {
        std::string head = std::string("Content-Id: ") + p.id + "\r\nContent-Type: image/bmp\r\n\r\n";
        size_t at_part = body.find(head);
        ASSERT_NE(at_part, std::string::npos) << p.id;
        // Each part must follow the previous one, starting from the HTML part, so the images keep
        // the order of the arguments.
        EXPECT_GT(at_part, last) << p.id;
        last = at_part;
        // Reads up to the next line end, which suffices because these short images encode to a
        // single line.
        std::string data = body.substr(at_part + head.size(), body.find("\r\n", at_part + head.size()) - at_part - head.size());
        EXPECT_EQ(base64_decode(str::from(data)).to_string(), p.bmp);
    }
    // The closing boundary has two more dashes at its end.
    EXPECT_NE(body.find("--" + boundary + "--\r\n"), std::string::npos);

    // With the sender cleared, the report is given up with a log entry and nothing reaches the
    // spool.
    set_setting(s_email_from, str(""), false);
    test_support::marked_log log(true);
    send_performance_email(str("ops@example.com"), str("a"), str("b"), str("c"), str("d"));
    EXPECT_TRUE(spooled().empty());
    EXPECT_EQ(log.count("No from address for sending performance email"), 1);
}

}  // namespace
