// The dial-plan export and the call logs: order, escaping, the party cell
// with its links, the record limit and the two duration-cell rules.
#include "admin/call_logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../config/config_fixture.h"
#include "admin/durations.h"
#include "config/settings_catalogue.h"
#include "core/main_mutex.h"
#include "config/user_time_zone.h"

namespace {

// The fixture gives one domain two accounts, 41 (alice) and 42 (bob), and keeps main_mutex locked
// for the whole test body. Tests write call records straight into the cdre table and compare the
// generated text.
class call_logs : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        domain = add_domain("a.example");
        alice = add_account(domain, "41");
        bob = add_account(domain, "42");
        // Taken last, once the fixture's rows exist, and held while the functions under test run.
        // The walk test at the end depends on this lock being held, since the walk gives it up
        // between records.
        main_mutex.lock();
    }
    void TearDown() override {
        // Unlocked before the base teardown, the reverse of the order in SetUp.
        main_mutex.unlock();
        config_test::TearDown();
    }
    // Every record starts at 1700000000 and ends at 1700000075. An empty connect time stands for
    // an unanswered call, and 1700000010 leaves 65 seconds of talk, shown as 01:05. Account 0
    // falls back to alice.
    int record(const char* type, const std::string& from, const std::string& to, const char* connect,
               int account = 0) {
        int r = cdre.create_row(false);
        cdre.set(r, str("u"), dec(account ? account : alice), false, false);
        cdre.set(r, str("ct"), str(type), false, false);
        cdre.set(r, str("s"), str("1700000000"), false, false);
        cdre.set(r, str("c"), str(connect), false, false);
        cdre.set(r, str("e"), str("1700000075"), false, false);
        cdre.set(r, str("f"), str::from(from), false, false);
        cdre.set(r, str("t"), str::from(to), false, false);
        return r;
    }
    // Counts matches that do not overlap, because the search resumes after the whole match. The
    // searched text must not be empty: the step would be zero and the loop would not end.
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) n++;
        return n;
    }
    int domain = 0, alice = 0, bob = 0;
};

TEST_F(call_logs, party_cell_own_number_bare_else_escaped_links) {
    EXPECT_EQ(call_log_party(alice, domain, str("<sip:41@a.example>")).to_string(), "41");
    // The display name is split at its space into first=Bob and last=Smith. The number appears
    // without its host because 42 belongs to the domain passed in.
    EXPECT_EQ(call_log_party(alice, domain, str("\"Bob Smith\" <sip:42@a.example>")).to_string(),
              "Bob Smith (42) <a href=\"remote_call.htm?dest=42\" target=\"_blank\"><img class=\"multi\" "
              "src=\"img/call.png\" alt=\"call\" /></a>                                    <a href=\"usr_adrbook.htm?"
              "first=Bob&#38;last=Smith&#38;number=42&#38;speed=&#38;cmc=&#38;addadrbook=Create\"><img class=\"multi\" "
              "src=\"img/save.png\" alt=\"add to address book\" /></a>");
    // A hostile display name stays inside its text and its query values.
    std::string evil = call_log_party(alice, domain, str("\"a\\\" onmouseover=\\\"x\" <sip:99@b.example>")).to_string();
    // The name is element text; in the query its bytes are encoded.
    EXPECT_EQ(evil.rfind("a\" onmouseover=\"x (99@b.example) <a href=\"remote_call.htm?dest=99\"", 0), 0u) << evil;
    EXPECT_NE(evil.find("usr_adrbook.htm?first=a%22&#38;last=onmouseover%3d%22x&#38;number=99&#38;"),
              std::string::npos)
        << evil;
}

TEST_F(call_logs, missed_and_all_calls_with_both_duration_rules) {
    record("m", "\"Bob\" <sip:42@a.example>", "<sip:41@a.example>", "");
    record("i", "<sip:42@a.example>", "<sip:41@a.example>", "1700000010");
    record("o", "<sip:41@a.example>", "<sip:42@a.example>", "");
    // Also of type m, but bob's, so it must not raise the row counts of alice's log.
    record("m", "<sip:41@a.example>", "<sip:42@a.example>", "", bob);
    // The expected time goes through the same formatter and alice's own zone, so the test does not
    // depend on a fixed time zone.
    str when = format_date_time(str("1700000000"), get_user_time_zone(alice), str("en"), false);
    std::string missed = ext_call_log(alice, str("p.htm"), false).to_string();
    EXPECT_EQ(count(missed, "<tr>"), 1u);
    EXPECT_EQ(missed.rfind("<tr><td>" + when.to_string() + "</td><td>Bob (42) <a href=", 0), 0u) << missed;
    // 18 is the length of the expected ending, including the carriage return and line feed. In the
    // missed list the last cell holds the called number, not a duration.
    EXPECT_EQ(missed.substr(missed.size() - 18), "<td>41</td></tr>\r\n");
    std::string all = ext_call_log(alice, str("p.htm"), true).to_string();
    EXPECT_EQ(count(all, "<tr>"), 2u);
    // Newest first: the unanswered outgoing call with an empty fourth cell.
    EXPECT_LT(all.find("<td></td></tr>"), all.find("<td>01:05</td></tr>")) << all;
    std::string pac = pac_html_missed(alice, str("p.htm"), true).to_string();
    EXPECT_EQ(count(pac, "<tr>"), 2u);
    // Here is the second duration rule: for the unanswered call ext_call_log writes an empty cell,
    // while pac_html_missed leaves no empty cell in its output.
    EXPECT_EQ(count(pac, "<td></td>"), 0u);
    EXPECT_EQ(count(pac, "<td>01:05</td></tr>"), 1u);
    EXPECT_EQ(pac_html_missed(alice, str("p.htm"), false), ext_call_log(alice, str("p.htm"), false));
}

TEST_F(call_logs, limit_examines_size_plus_one_records_and_pac_walks_all) {
    for (int i = 0; i < 40; i++) record("m", "<sip:42@a.example>", "<sip:41@a.example>", "");
    // The size is a limit on records examined, plus one: 0 gives 1 row and 3 gives 4. Text that is
    // no number and an empty setting both act like 30, giving 31. With 100 the 40 existing records
    // run out first.
    const struct {
        const char* size;
        size_t rows;
    } cases[] = {{"0", 1}, {"3", 4}, {"abc", 31}, {"", 31}, {"100", 40}};
    for (auto& c : cases) {
        set_setting_raw(s_cdr_list_size, str(c.size));
        EXPECT_EQ(count(ext_call_log(alice, str(), false).to_string(), "<tr>"), c.rows) << c.size;
    }
    // Records that are not listed still count.
    set_setting_raw(s_cdr_list_size, str("5"));
    // These three are now the newest. Size 5 examines six records: the three incoming ones, which
    // are not listed, and then three missed ones, hence 3 rows.
    for (int i = 0; i < 3; i++) record("i", "<sip:42@a.example>", "<sip:41@a.example>", "");
    EXPECT_EQ(count(ext_call_log(alice, str(), false).to_string(), "<tr>"), 3u);
    EXPECT_EQ(count(pac_html_missed(alice, str(), false).to_string(), "<tr>"), 40u);
}

TEST_F(call_logs, the_walk_gives_the_mutex_up_before_each_record) {
    for (int i = 0; i < 10; i++) record("m", "<sip:42@a.example>", "<sip:41@a.example>", "");
    auto start = std::chrono::steady_clock::now();
    pac_html_missed(alice, str(), false);
    // Ten records in at least 50 ms means an average of 5 ms or more for each. Only a lower bound
    // is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(call_logs, dial_plan_text_by_numeric_preference_quoted_and_escaped) {
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("domain"), dec(domain), false, false);
    int t = trunks.create_row(false);
    trunks.set(t, str("name"), str("Main;Line"), false, false);
    auto entry = [&](const char* preference, const std::string& trunk, const char* cmc, const char* pattern,
                     const char* replacement) {
        int e = dial_plan_entry.create_row(false);
        // The first pair spells out its type so that the list's element type can be deduced; the
        // bare braces after it convert to that type.
        for (auto [c, v] : {std::pair<const char*, std::string>{"id", dec(plan).to_string()},
                            {"preference", preference}, {"trunk", trunk}, {"cmc", cmc}, {"pattern", pattern},
                            {"replacement", replacement}})
            dial_plan_entry.set(e, str(c), str::from(v), false, false);
    };
    // The preferences 10, 9 and x come out as x, 9, 10. Comparing them as text would put 10 first;
    // x sorts below 9, as a zero would.
    entry("10", std::to_string(t), "c", "0*", "it's");
    entry("9", "-", "", "a\\b", "</script>");
    entry("x", "4711", "p", "1\"2", "");
    // Two layers of escaping apply. A field with a semicolon or quote is quoted and its quotes
    // doubled, so 1"2 becomes "1""2". Then backslashes, apostrophes, less-than signs and line ends
    // are escaped as for a script string. Trunk 4711 has no row, so its field stays empty.
    EXPECT_EQ(dial_plan_csv(domain, dec(plan)).to_string(),
              "x;;p;\"1\"\"2\";\\n9;-;;a\\\\b;\\x3c/script>\\n10;\"Main;Line\";c;0*;it\\'s\\n");
    // The plan exists but belongs to another domain id, so nothing of it is exported.
    EXPECT_EQ(dial_plan_csv(domain + 1, dec(plan)).to_string(), "");
    EXPECT_EQ(dial_plan_csv(domain, str("abc")).to_string(), "");
}

}  // namespace
