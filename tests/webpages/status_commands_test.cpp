// The rights check, the status lines with faked clocks and the system
// commands of the pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "calls/call_hangup.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/branding.h"
#include "config/process_options.h"
#include "messaging/email_client.h"
#include "page_commands_fixture.h"
#include "config/time_zones.h"
#include "webpages/status_commands.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

using page_test::page_fixture;

// 2026-12-14 10:20:30 UTC.
void fixed_clock(uint64_t& ms) { ms = 1797243630ull * 1000; }

// Runs page commands against a scratch set of tables and settings. The clock and the time zone
// outlast a single test, so they are put back in TearDown, which also runs when a test leaves
// early through a failed ASSERT.
class status_commands : public page_fixture {
protected:
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        set_setting_raw(s_timezone, str());
        page_fixture::TearDown();
    }
};

TEST_F(status_commands, permission_by_rights) {
    // Rows: rights 0 to 4; columns: the word of the command.
    const char* words[] = {"domain", "user", "console", "admin", ""};
    // The rights are no simple scale: the console, rights 3, passes its own word but not "user",
    // which rights 2 passes. A missing word does not open the page to everyone; it passes the
    // administrator only.
    const bool passes[5][5] = {
        {true, true, true, true, true},        // administrator
        {true, true, false, false, false},     // domain administrator
        {false, true, false, false, false},    // user
        {false, false, true, false, false},    // console
        {false, false, false, false, false},   // no login
    };
    for (int rights = 0; rights < 5; rights++) {
        for (int w = 0; w < 5; w++) {
            // Set up anew for each pair, because the expected status goes back from 403 to 200,
            // for example from "domain" to "user" at rights 2.
            with_session(rights);
            std::string out = expand(std::string("a{ssi permission ") + words[w] + "}b");
            EXPECT_EQ(request.status, passes[rights][w] ? 200u : 403u) << rights << " " << words[w];
            // Nothing after the refusing tag is written.
            EXPECT_EQ(out, passes[rights][w] ? "ab" : "a") << rights << " " << words[w];
        }
    }
}

TEST_F(status_commands, permission_with_two_words_passes_either) {
    // "user console": the user's and the console's pages alike; still
    // nothing for a visitor, and one word alone keeps its own rule.
    const bool passes[5] = {true, true, true, true, false};
    // Rights 1 and 2 get through by the first word, rights 3 by the second, rights 0 by both.
    for (int rights = 0; rights < 5; rights++) {
        with_session(rights);
        EXPECT_EQ(expand("a{ssi permission user console}b"), passes[rights] ? "ab" : "a") << rights;
        EXPECT_EQ(request.status, passes[rights] ? 200u : 403u) << rights;
        // A new session before the second tag, so that the status checked below comes from that
        // tag alone.
        with_session(rights);
        expand("a{ssi permission user}b");
        EXPECT_EQ(request.status, rights < 3 ? 200u : 403u) << rights;
    }
}

TEST_F(status_commands, session_and_call_lines) {
    std::string out;
    run("http_sessions", &out);
    // Position 0 means that the line starts with this text. The HTTP and thread numbers depend on
    // the running process and are left open.
    EXPECT_EQ(out.find("Sessions: PAC=0, HTTP="), 0u) << out;
    EXPECT_NE(out.find("; Threads: SIP="), std::string::npos) << out;
    // The two counters are global, so their values are kept and written back at the end.
    int32_t saved_c = finished_calls_connected, saved_u = finished_calls_unconnected;
    finished_calls_connected = 7;
    finished_calls_unconnected = 3;
    // One cdrt row and two cdre rows give the "1/2/0", and the single legs row gives the 1 in "0/1
    // Calls". The differing counts would show two tables being swapped.
    cdrt.create_row(false);
    cdre.create_row(false);
    cdre.create_row(false);
    legs.create_row(false);
    run("callstat", &out);
    EXPECT_EQ(out, "7/3 (CDR: 1/2/0) 0/1 Calls");
    finished_calls_connected = saved_c;
    finished_calls_unconnected = saved_u;
}

TEST_F(status_commands, uptime_and_date_with_faked_clocks) {
    // Only the wall clock is fixed. The uptime is measured on the other clock, which keeps
    // running, so the tests move start_time instead.
    timestamp::set_wall_clock(fixed_clock);
    // An offset of 3600 seconds turns 10:20:30 UTC into the 11:20:30 expected below.
    define_time_zone(str("Test+1"), 3600);
    set_setting_raw(s_timezone, str("Test+1"));
    rtimestamp saved = start_time;
    // 86400 + 7200 + 180 + 4 seconds back, which must read as 1 day and 02:03:04. The seconds
    // match as long as the command runs within the same second.
    start_time = rtimestamp::now() - rtimestamp::from_seconds(86400 + 2 * 3600 + 3 * 60 + 4);
    std::string out;
    run("uptime", &out);
    EXPECT_EQ(out.find("2026/12/14 11:20:30 (uptime: 1 days 02:03:04) ("), 0u) << out;
    // Below one day the day count is still written, as 0, and the hours, minutes and seconds keep
    // two digits.
    start_time = rtimestamp::now() - rtimestamp::from_seconds(5);
    run("uptime", &out);
    EXPECT_NE(out.find("(uptime: 0 days 00:00:05)"), std::string::npos) << out;
    start_time = saved;
    run("date", &out);
    EXPECT_EQ(out, "2026 12 14 11:20:30 2");
}

// The extended status shows the frame's object counts (installed at
// start-up).
TEST_F(status_commands, extended_uptime_shows_the_object_counts) {
    // Put back straight after the command has run and before the checks, so the other tests see
    // the short status line again.
    str saved = get_setting(s_extended_status);
    set_setting_raw(s_extended_status, str("true"));
    std::string out;
    run("uptime", &out);
    set_setting_raw(s_extended_status, saved);
    EXPECT_NE(out.find("<br><pre>"), std::string::npos) << out;
    EXPECT_NE(out.find("call_port_index"), std::string::npos) << out;
}

TEST_F(status_commands, emailstat_after_a_failed_delivery) {
    // The statistics are global; the three values are kept here and written back at the end of the
    // test.
    uint32_t d = email_statistics.delivered, f = email_statistics.failed, l = email_statistics.last_failed;
    email_statistics.delivered = 4;
    email_statistics.failed = 0;
    email_statistics.last_failed = 0;
    // The words after the command are keys of translated texts for this page. Each key gets itself
    // as its text, so the expected output can be read directly from the command line.
    set_translation(str("test.htm"), str("sent"), str("en"), str("sent"));
    set_translation(str("test.htm"), str("failed"), str("en"), str("failed"));
    set_translation(str("test.htm"), str("last_failed"), str("en"), str("last_failed"));
    std::string out;
    run("emailstat sent failed last_failed", &out);
    // Without a failure the third text is left out altogether.
    EXPECT_EQ(out, "sent 4 failed 0");
    // A failed attempt: the third text follows the count directly.
    email_statistics.failed = 1;
    email_statistics.last_failed = 1;
    run("emailstat sent failed last_failed", &out);
    EXPECT_EQ(out, "sent 4 failed 1last_failed");
    email_statistics.delivered = d;
    email_statistics.failed = f;
    email_statistics.last_failed = l;
}

TEST_F(status_commands, fsstat_cwd_version_build_date) {
    std::string out;
    run("cwd", &out);
    EXPECT_EQ(out, dir.path());
    run("fsstat", &out);
    // An ASSERT, because back() on an empty string is undefined.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '%');
    // std::stoi stops at the percent sign, so it needs no cutting off.
    int percent = std::stoi(out);
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    // A total of zero gives an empty text instead of a division by zero.
    EXPECT_EQ(file_system_use_text(0, 0).to_string(), "");
    // One of three is 33.3 percent, written without the fraction.
    EXPECT_EQ(file_system_use_text(1, 3).to_string(), "33%");
    run("version", &out);
    EXPECT_EQ(out, std::string(version_text) + " (Linux)");
    run("build_date", &out);
    EXPECT_EQ(out, build_date_text().to_string());
    run("copyright", &out);
    EXPECT_EQ(out, "\xC2\xA9");
}

TEST(build_date, reproducible_form) {
    // The day has no leading zero, unlike the hours, minutes and seconds.
    EXPECT_EQ(format_build_date(0).to_string(), "Jan 1 1970 00:00:00");
    EXPECT_EQ(format_build_date(1797243630).to_string(), "Dec 14 2026 10:20:30");
    // 2000 is divisible by 400 and so a leap year, although it is a full century.
    EXPECT_EQ(format_build_date(951782400).to_string(), "Feb 29 2000 00:00:00");
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    (void)epoch;
#ifdef TOLVARD_BUILD_EPOCH
    // With an epoch given to the build, the text depends on that number alone and not on the
    // moment of compiling.
    EXPECT_EQ(build_date_text().to_string(), format_build_date(TOLVARD_BUILD_EPOCH).to_string());
#endif
    // Month, day, year and time: four words.
    EXPECT_FALSE(build_date_text().word(3, ' ').empty());
    // Words are counted from 0, so a filled word 3 and an empty word 4 mean exactly four.
    EXPECT_TRUE(build_date_text().word(4, ' ').empty());
}

TEST_F(status_commands, rvar_escapes_and_hides_secrets) {
    std::string out;
    set_setting_raw(s_log_filename, str("log/<x>.txt"));
    run("rvar log_filename", &out);
    EXPECT_EQ(out, "log/<x>.txt");
    set_setting_raw(s_app_product, str("a<b"));
    run("rvar app_product", &out);
    // The less-than sign is written as a numeric character reference, so that a browser shows it
    // instead of starting a tag.
    EXPECT_EQ(out, "a&#60;b");
    // An unknown name writes nothing, not an error text.
    run("rvar no_such_setting", &out);
    EXPECT_EQ(out, "");
    // These two get a value first, so for them the empty output below comes from hiding and not
    // from an empty setting.
    set_setting_raw(s_email_pass, str("secret"));
    set_setting_raw(s_pw_pass, str("hash"));
    for (const char* name : {"email_pass", "pw_pass", "prov_pass", "default_domain_password"}) {
        run(std::string("rvar ") + name, &out);
        EXPECT_EQ(out, "") << name;
    }
    set_setting_raw(s_email_pass, str());
    set_setting_raw(s_pw_pass, str());
    set_setting_raw(s_log_filename, str());
    set_setting_raw(s_app_product, str());
}

// pname goes from the user id in the session variable to the user row, from its "alias" to the
// alias row, and takes the display name there.
TEST_F(status_commands, pname_and_templc) {
    int d = domains.create_row(false);
    int u = users.create_row(false);
    users.set(u, str("domain"), str::format("%d", d), false, false);
    int a = user_alias.create_row(false);
    user_alias.set(a, str("user"), str::format("%d", u), false, false);
    user_alias.set(a, str("name"), str("40"), false, false);
    user_alias.set(a, str("display"), str("Al \"Q\" \\"), false, false);
    // The user and its alias point at each other, so this link can only be set once the alias row
    // has its id.
    users.set(u, str("alias"), str::format("%d", a), false, false);
    set("acc", std::to_string(u));
    std::string out;
    run("pname acc", &out);
    EXPECT_NE(out.find("Al \\\"Q\\\" \\\\"), std::string::npos) << out;
    // No variable of this name was set, which must give an empty text.
    run("pname empty", &out);
    EXPECT_EQ(out, "");
    write_file("t.txt", "<b class=\"x\">");
    run("templc t.txt", &out);
    // templc writes the text of the file with its markup characters as numeric references, so the
    // page shows the source instead of applying it.
    EXPECT_EQ(out, "&#60;b class=&#34;x&#34;&#62;");
    run("templc missing.txt", &out);
    EXPECT_EQ(out, "");
}

TEST_F(status_commands, delete_user_alias_only_in_the_sessions_domain) {
    // Makes a user in the domain with one alias, linked both ways, and returns the id of the alias
    // row, which is what "delalias" holds.
    auto alias_in = [](int domain, const char* name) {
        int u = users.create_row(false);
        users.set(u, str("domain"), str::format("%d", domain), false, false);
        users.set(u, str("type"), str("extensions"), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("domain"), str::format("%d", domain), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
        return a;
    };
    int d1 = domains.create_row(false), d2 = domains.create_row(false);
    int own = alias_in(d1, "41"), other = alias_in(d2, "42");
    with_session(1);
    set("domain", std::to_string(d1));
    set("delalias", std::to_string(other));
    run("delete_user_alias");
    EXPECT_TRUE(user_alias.has_row(other));
    // The variable is used up even when the deletion is refused, so a later page cannot run the
    // same request again.
    EXPECT_FALSE(session().has_variable(str("delalias")));
    set("delalias", std::to_string(own));
    run("delete_user_alias");
    EXPECT_FALSE(user_alias.has_row(own));
    // A reload after the deletion does nothing.
    run("delete_user_alias");
    // The administrator may delete the very alias that was refused to the domain administrator
    // above.
    with_session(0);
    set("delalias", std::to_string(other));
    run("delete_user_alias");
    EXPECT_FALSE(user_alias.has_row(other));
}

}  // namespace
