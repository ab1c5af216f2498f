// Registration queries: live rows, listing, password push, removal and the
// status page's registration table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/registration_query.h"
#include "../config/config_fixture.h"
#include "core/time.h"
#include "link/register_commands.h"

namespace {

std::string s(const str& v) { return v.to_string(); }

// Each test starts with one domain and two accounts. The second extension, 4<1>, holds markup
// characters, so tables that print it show whether names are escaped.
class registration_query_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        a40 = add_account(d, "40");
        a41 = add_account(d, "4<1>");
        // The queue is shared by the whole process, so messages left by an earlier test would
        // upset the count of two in the password test. It is cleared under its mutex, which is
        // held until SetUp returns.
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }

    // A row expiring the given seconds from now (no date when nan).
    int add_row(int tuser, int fuser, const char* event, double seconds, const char* callid = "") {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(tuser), false, false);
        registrations.set(r, str("fuser"), dec(fuser), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        // NaN is the one value unequal to itself, so no_date skips this step and the row gets no
        // date cell at all.
        if (seconds == seconds) set_date(r, seconds);
        return r;
    }
    void set_date(int r, double seconds) {
        // The date cell holds an absolute time in nanoseconds, written as hex. An offset of 0.2
        // seconds adds 200000000 to the clock's value.
        rtimestamp t(rtimestamp::now().value + (int64_t)(seconds * 1e9));
        registrations.set(r, str("date"), timestamp((uint64_t)t.value).to_hex(), false, false);
    }
    // Lists a registration under a further account, with an event of its own. Nothing here checks
    // that the registration exists, and one test relies on that by passing 9999.
    int add_index(int user, int reg, const char* event) {
        int x = regidx.create_row(false);
        regidx.set(x, str("user"), dec(user), false, false);
        regidx.set(x, str("reg"), dec(reg), false, false);
        regidx.set(x, str("event"), str(event), false, false);
        return x;
    }

    const double no_date = 0.0 / 0.0;
    int d = 0, a40 = 0, a41 = 0;
};

TEST_F(registration_query_test, alive_rounds_to_whole_seconds) {
    rtimestamp now = rtimestamp::now();
    struct {
        double seconds;
        bool alive;
    } cases[] = {{100, true}, {0.2, true}, {-0.3, true}, {-1.7, false}, {-100, false}};
    // The boundary lies below zero: a row 0.3 seconds past its date still counts as alive, one 1.7
    // seconds past does not.
    for (const auto& c : cases) {
        int r = add_row(a40, a40, "", 0);
        // The date is written again from the same now that is passed to registration_alive, so the
        // time spent creating rows cannot shift the offset under test.
        rtimestamp t(now.value + (int64_t)(c.seconds * 1e9));
        registrations.set(r, str("date"), timestamp((uint64_t)t.value).to_hex(), false, false);
        int x = add_index(a41, r, "");
        EXPECT_EQ(registration_alive(r, now), c.alive) << c.seconds;
        // The check has a side effect: asking about an expired row deletes it, so callers must not
        // use the row number after a false result.
        EXPECT_EQ(registrations.has_row(r), c.alive) << c.seconds;
        EXPECT_EQ(regidx.has_row(x), c.alive) << c.seconds;   // deleted with its row
    }
    int undated = add_row(a40, a40, "", no_date);
    EXPECT_TRUE(registration_alive(undated, now));
    EXPECT_FALSE(registration_alive(999, now));
    EXPECT_FALSE(registration_alive(0, now));

    // A damaged date reads as the clock's origin: long expired.
    int damaged = add_row(a40, a40, "", 100);
    registrations.set(damaged, str("date"), str("zz"), false, false);
    EXPECT_FALSE(registration_alive(damaged, now));
}

TEST_F(registration_query_test, rows_from_before_a_clock_restart_are_expired) {
    // No registrar grant reaches beyond max_expires plus 15 seconds.
    rtimestamp now = rtimestamp::now();
    // With max_expires at 360 the furthest believable date is 375 seconds ahead. The stale row
    // lies at 377, not 376, because the rounding to whole seconds would blur a closer case.
    int edge = add_row(a40, a40, "", 360 + 15);
    int stale = add_row(a40, a40, "", 360 + 17);
    EXPECT_TRUE(registration_alive(edge, now));
    EXPECT_FALSE(registration_alive(stale, now));
    // The limit follows the current setting: 3000 seconds would be refused under 375 but fits
    // within 3600 + 15.
    set_setting(s_max_expires, str("3600"), false);
    int later = add_row(a40, a40, "", 3000);
    EXPECT_TRUE(registration_alive(later, now));
    // The stale row's 377 seconds would fit the new limit too, so its absence shows that the
    // earlier check had already deleted it.
    EXPECT_EQ(get_user_registrations(a40, str()), (std::vector<int>{edge, later}));
}

TEST_F(registration_query_test, user_registrations) {
    EXPECT_TRUE(get_user_registrations(a40, str()).empty());
    int device = add_row(a40, a40, "", 100);
    int mwi = add_row(a40, a40, "message-summary", 100);
    int old = add_row(a40, a40, "", -100);
    add_row(a41, a41, "", 100);
    add_index(a40, device, "");
    add_index(a40, 9999, "");   // a row that is gone is not listed
    // The index row says dialog while the registration itself says message-summary. The two
    // lookups below find the row under either event, since each source is matched by its own
    // event.
    add_index(a40, mwi, "dialog");
    // The device comes back twice, once as the account's own row and once through the index row.
    // Duplicates are not merged.
    EXPECT_EQ(get_user_registrations(a40, str()), (std::vector<int>{device, device}));
    // Listing also clears up: the expired row is gone after the call, although the caller only
    // asked for a list.
    EXPECT_FALSE(registrations.has_row(old));
    EXPECT_EQ(get_user_registrations(a40, str("message-summary")), std::vector<int>{mwi});
    EXPECT_EQ(get_user_registrations(a40, str("dialog")), std::vector<int>{mwi});
    EXPECT_TRUE(get_user_registrations(a40, str("presence")).empty());
}

TEST_F(registration_query_test, password_push_reaches_every_live_row) {
    set_extension(a40, "password", "new&pw");
    add_row(a40, a40, "", 100, "dev-1");
    // The event does not matter to the push, so this presence row gets the password as well. What
    // counts is tuser: other-1 below has a40 only as fuser and gets nothing.
    add_row(a40, a41, "presence", 100, "sub-1");
    add_row(a40, a40, "", -100, "dead-1");
    add_row(a41, a40, "", 100, "other-1");
    send_password_to_registrations(a40);
    mutex_holder h(srv_queue_mutex);
    ASSERT_EQ(srv_queue.size(), 2u);
    // The match runs on to the next closing tag, so it also proves that nothing follows the
    // password inside the element and that the ampersand was escaped.
    EXPECT_NE(s(srv_queue[0]).find("SetPassword><ID>dev-1</ID><Password>new&amp;pw</Password></"), std::string::npos);
    EXPECT_NE(s(srv_queue[1]).find("SetPassword><ID>sub-1</ID><Password>new&amp;pw</Password></"), std::string::npos);
}

TEST_F(registration_query_test, delete_user_registrations) {
    // Deletion goes by tuser. This row belongs to a40 and takes a41's index row with it, while the
    // row that a40 only made as fuser stays.
    int mine = add_row(a40, a41, "dialog", 100);
    int x = add_index(a41, mine, "dialog");
    int made = add_row(a41, a40, "", 100);
    delete_user_registrations(a40);
    EXPECT_FALSE(registrations.has_row(mine));
    EXPECT_FALSE(regidx.has_row(x));
    EXPECT_TRUE(registrations.has_row(made));
}

TEST_F(registration_query_test, status_table) {
    // With no rows at all the result is an empty string, unlike the case where rows exist but all
    // are dropped, which still gives an empty table.
    EXPECT_EQ(s(registration_table_html(a40, str("reg.htm"), str("C"), str("U"), str("E"), str("T"), str("A"), str("S"))),
              "");

    // The extra 0.4 seconds leaves room for the test's own running time, so the Expires cell still
    // reads 100.
    int device = add_row(a40, a40, "", 100.4);
    registrations.set(device, str("contact"), str("<sip:40@192.0.2.1>"), false, false);
    registrations.set(device, str("adr"), str("udp:192.0.2.1:5060"), false, false);
    registrations.set(device, str("user_agent"), str("A&B <script>"), false, false);
    // The table selects by fuser but names the tuser in its Account column, so this row appears
    // under a40 with a41's extension. Having no date, it shows an empty Expires cell.
    int watch = add_row(a41, a40, "dialog;x=<1>", no_date);
    add_row(a40, a40, "", -0.3);   // alive, but less than a second: dropped here
    add_row(a41, a41, "", 100);    // made by another account's device

    // The page name contains a quote, which must be escaped or it would end the href attribute
    // early.
    str html = registration_table_html(a40, str("reg.htm\"x"), str("Contact"), str("Agent"), str("Expires"),
                                       str("Type"), str("Account"), str("Sync"));
    std::string expected =
        "<table id=\"reg_table\"><TBODY>\r\n"
        "<tr class=\"header5Text\"><td>Type</td><td>Account</td><td>Contact</td><td>Agent</td><td>Expires</td>"
        "<td>Sync</td></tr>\r\n"
        "<tr><td>REGISTER</td><td>40</td><td>&#60;sip:40@192.0.2.1&#62; (udp:192.0.2.1:5060)</td>"
        "<td>A&#38;B &#60;script&#62;</td><td>100</td>"
        "<td><a href=\"reg.htm&#34;x?checksync=" + std::to_string(device) + "\">check-sync</a></td></tr>\r\n"
        "<tr><td>dialog;x=&#60;1&#62;</td><td>4&#60;1&#62;</td><td> ()</td><td></td><td></td>"
        "<td><a href=\"reg.htm&#34;x?checksync=" + std::to_string(watch) + "\">check-sync</a></td></tr>\r\n"
        "</TBODY></table>\r\n";
    EXPECT_EQ(s(html), expected);
    // Four rows were added. Building the table deleted the one with less than a second left, and
    // the row left out because of its fuser is still stored.
    EXPECT_EQ(registrations.row_count(), 3);

    // Without a check-sync title the last cells stay empty.
    html = registration_table_html(a40, str("x"), str("C"), str("U"), str("E"), str("T"), str("A"), str());
    EXPECT_NE(s(html).find("<td>E</td><td></td></tr>\r\n"), std::string::npos);
    EXPECT_EQ(s(html).find("check-sync"), std::string::npos);
}

TEST_F(registration_query_test, status_table_of_expired_rows_only) {
    add_row(a40, a40, "", -50);
    // registration_alive would accept 0.3 seconds, but the table needs at least a whole second.
    // Both rows are therefore deleted, and the header line is left out with them.
    add_row(a40, a40, "presence", 0.3);
    EXPECT_EQ(s(registration_table_html(a40, str("x"), str("C"), str("U"), str("E"), str("T"), str("A"), str("S"))),
              "<table id=\"reg_table\"><TBODY>\r\n</TBODY></table>\r\n");
    EXPECT_EQ(registrations.row_count(), 0);
}

}  // namespace
