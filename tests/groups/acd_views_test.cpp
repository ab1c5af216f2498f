// The read-only views of an agent group: the newest finished calls, the
// current calls, the agents' state words and the phones' directory.
#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"
#include "config/table.h"
#include "core/time.h"
#include "core/xml.h"
#include "groups/acd_views.h"

namespace {

// Dividing by 86400 leaves no remainder, so adding 3600 times an hour gives a start on the full
// hour, and the expected cells can be read off directly as 12/14 and that hour.
const uint64_t day_s = 1797206400;   // 2026-12-14 00:00:00 UTC
// Held in milliseconds: 41400 seconds after midnight is 11:30:00. Durations of current calls are
// measured against this value, so they stay exact however long a test runs.
uint64_t clock_ms = (day_s + 41400) * 1000;
void read_clock(uint64_t& ms) { ms = clock_ms; }

std::string S(const str& s) { return s.to_string(); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds one queue, 800, with two agents and writes call objects and call records straight into
// the tables, so the views are tested on known rows without any signalling.
class acd_views_test : public config_test {
protected:
    // The base fixture has to run first because it prepares the tables used below. The display
    // name carries an ampersand and angle brackets so that the directory title shows whether it
    // was escaped.
    void SetUp() override {
        config_test::SetUp();
        clock_ms = (day_s + 41400) * 1000;
        timestamp::set_wall_clock(read_clock);
        d = add_domain("pbx.example");
        queue = add_account(d, "800", "acds");
        acds.set(record_of(queue), str("display"), str("Sales & <Care>"), false, false);
        a201 = add_account(d, "201");
        a202 = add_account(d, "202");
    }
    // The clock function is installed on the timestamp type, not on the fixture, so it has to be
    // taken out here or it would stay in force after the test.
    void TearDown() override { timestamp::set_wall_clock(nullptr); }
    // Makes one call object of the queue and returns its row id. An agent of 0 leaves the agent
    // column unset, and seconds_ago is turned into a start time relative to the fixed clock: 605
    // becomes 605000 ms before 11:30.
    int call(const char* state, const char* from, int agent = 0, int64_t seconds_ago = 0) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("type"), str("acd"), false, false);
        cobjs.set(c, str("iu"), dec(queue), false, false);
        cobjs.set(c, str("is"), str(state), false, false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str("<sip:800@pbx.example>"), false, false);
        if (agent) cobjs.set(c, str("ia"), dec(agent), false, false);
        cobjs.set(c, str("ss"), timestamp(clock_ms - seconds_ago * 1000).to_text(), false, false);
        // The leg number is derived from the row id, so a test can work out the expected pickup
        // number from what this method returns: row 3 gives leg 30.
        cobjs.set(c, str("leg"), dec(c * 10), false, false);
        return c;
    }
    // Writes one finished call of the queue. The start is in seconds with a fraction, while di and
    // dt are texts in milliseconds and may be empty. The caller's name contains markup on purpose,
    // so every view that prints it has to escape it.
    int record(int64_t s, int agent, const char* di, const char* dt) {
        int row = cdri.create_row(false);
        cdri.set(row, str("u"), dec(queue), false, false);
        if (agent) cdri.set(row, str("e"), dec(agent), false, false);
        cdri.set(row, str("s"), str::format("%d.0", (long long)s), false, false);
        cdri.set(row, str("di"), str(di), false, false);
        cdri.set(row, str("dt"), str(dt), false, false);
        cdri.set(row, str("f"), str("\"A<b>\" <sip:5551234@x>"), false, false);
        cdri.set(row, str("t"), str("<sip:800@pbx.example>"), false, false);
        return row;
    }
    int d = 0, queue = 0, a201 = 0, a202 = 0;
};

TEST_F(acd_views_test, recent_calls_newest_first_up_to_the_maximum) {
    set_extension(a201, "first_name", "<Ann>");
    // Starts run from 00:00 to 09:00 in creation order, and only the newest record has an agent. A
    // maximum of 2 therefore shows one row with an agent and one without.
    for (int i = 0; i < 10; i++) record(day_s + 3600 * i, i == 9 ? a201 : 0, "", "");
    // The old text shows that the view replaces the output string: with a maximum of 0 it must
    // come back empty, not untouched.
    str out("old");
    acd_recent_calls_html(out, queue, 0);
    EXPECT_TRUE(out.empty());
    acd_recent_calls_html(out, queue, 30);
    std::string all = S(out);
    int rows = 0;
    for (size_t p = all.find("<tr>"); p != std::string::npos; p = all.find("<tr>", p + 1)) rows++;
    EXPECT_EQ(rows, 10);
    acd_recent_calls_html(out, queue, 2);
    std::string two = S(out);
    // Position 0 means that the newest record leads and that nothing stands in front of the first
    // row.
    EXPECT_EQ(two.find("<tr><td class=\"cText\">12/14 09:00</td>"), 0u) << two;
    // The agent's name-addr, escaped.
    EXPECT_TRUE(has(two, "<td class=\"cText\">\"&#60;Ann&#62;\" &#60;sip:201@pbx.example&#62;</td>")) << two;
    EXPECT_TRUE(has(two, "<td class=\"cText\">12/14 08:00</td>")) << two;
    // Without agent and durations: empty cells.
    EXPECT_TRUE(has(two, "&#62;</td><td class=\"cText\"></td><td class=\"cText\"></td><td class=\"cText\"></td>"
                         "<td class=\"cText\"></td><td class=\"cText\"></td></tr>\r\n"))
        << two;
    EXPECT_FALSE(has(two, "<b>"));
    // Record time: start plus rounded waiting and talking.
    cdri.clear();
    // 59500 ms of waiting rounds up to 60 s and 60000 ms of talking is 60 s, so 01:00 plus 120 s
    // shows as 01:02. Cutting the fraction off instead would give 119 s and 01:01.
    record(day_s + 3600, 0, "59500", "60000");
    acd_recent_calls_html(out, queue, 1);
    EXPECT_EQ(S(out).find("<tr><td class=\"cText\">12/14 01:02</td>"), 0u) << S(out);
    EXPECT_TRUE(has(S(out), "<td class=\"cText\">01:00</td><td class=\"cText\"></td><td class=\"cText\">01:00</td>"))
        << S(out);
}

TEST_F(acd_views_test, current_calls_in_call_object_order) {
    str out("old");
    // The three letters are the words the caller of the view supplies for connected, ringing and
    // waiting. Passing single letters makes it visible in the rows below which word was chosen for
    // which state.
    acd_calls_html(out, d, queue, str("C"), str("R"), str("W"));
    EXPECT_TRUE(out.empty());
    // The calls are made as connected, waiting, ringing, and the rows must keep that order. This
    // differs from the phone directory, which groups the calls by state.
    call("connected", "<sip:5550001@x>", a201, 605);
    call("waiting", "\"<i>\" <sip:5550002@x>", 0, 61);
    // This caller belongs to the queue's own domain, so the row shows the bare 203, while callers
    // from x keep their domain, as in 5550001@x.
    call("ringing", "<sip:203@pbx.example>", 0, 0);
    int other = call("waiting", "<sip:1@x>");
    // The helper always files a call under the fixture's queue, so the column is overwritten
    // afterwards. The call must then be missing from the rows although its state and domain fit.
    cobjs.set(other, str("iu"), dec(queue + 1), false, false);   // another queue
    acd_calls_html(out, d, queue, str("C"), str("R"), str("W"));
    // 605 s is printed as 10:05, 61 s as 1:01 and a call that has just begun as 0:00, so minutes
    // are not padded. The agent follows the queue number in brackets only where the call has one.
    EXPECT_EQ(S(out),
              "<tr><td class=\"cText\">5550001@x</td><td class=\"cText\">800 (201)</td><td class=\"cText\">C</td>"
              "<td class=\"cText\">10:05</td><td></td></tr>\r\n"
              "<tr><td class=\"cText\">&#60;i&#62; (5550002@x)</td><td class=\"cText\">800</td>"
              "<td class=\"cText\">W</td><td class=\"cText\">1:01</td><td></td></tr>\r\n"
              "<tr><td class=\"cText\">203</td><td class=\"cText\">800</td><td class=\"cText\">R</td>"
              "<td class=\"cText\">0:00</td><td></td></tr>\r\n");
}

TEST_F(acd_views_test, agent_state_words_in_order) {
    int row = record_of(queue);
    str out;
    // A word in the agent list that matches no account gives an empty state instead of an error
    // text.
    acd_agent_status(out, row, str("nobody"), d);
    EXPECT_TRUE(out.empty());

    acd_agent_status(out, row, str("201"), d);
    EXPECT_EQ(S(out), "not registered");
    // The registration row alone moves the agent from "not registered" to "available". Its id is
    // kept because the row is deleted further down to check which state wins.
    int reg = registrations.create_row(false);
    registrations.set(reg, str("tuser"), dec(a201), false, false);
    registrations.set(reg, str("fuser"), dec(a201), false, false);
    registrations.set(reg, str("contact"), str("sip:201@192.0.2.1"), false, false);
    acd_agent_status(out, row, str("201"), d);
    EXPECT_EQ(S(out), "available");

    // recover_time empty or 0: 5 seconds.
    auto ended = [&](int seconds_ago) {
        // The avail setting is the hex text of a monotonic time in nanoseconds, not of the wall
        // clock. The cast comes before the multiplication because 3 * 1000000000 no longer fits a
        // 32-bit int.
        timestamp mono((uint64_t)(rtimestamp::now().value - (int64_t)seconds_ago * 1000000000));
        set_extension(a201, "avail", S(mono.to_hex()).c_str());
    };
    // An empty, zero or non-numeric recover_time all fall back to the same 5 seconds, so 3 seconds
    // after a call the agent is still recovering and after 6 he is not.
    for (const char* recover : {"", "0", "x"}) {
        acds.set(row, str("recover_time"), str(recover), false, false);
        ended(3);
        acd_agent_status(out, row, str("201"), d);
        EXPECT_EQ(S(out), "recovering") << recover;
        ended(6);
        acd_agent_status(out, row, str("201"), d);
        EXPECT_EQ(S(out), "available") << recover;
    }
    // The avail value is still the one written 6 seconds back by the last pass of the loop. It
    // counts as recovering again only because the limit is now 10.
    acds.set(row, str("recover_time"), str("10"), false, false);
    acd_agent_status(out, row, str("201"), d);
    EXPECT_EQ(S(out), "recovering");
    // A value that cannot be read as hex counts as no recent call, so a damaged setting does not
    // keep an agent out of the queue.
    set_extension(a201, "avail", "not hex");
    acd_agent_status(out, row, str("201"), d);
    EXPECT_EQ(S(out), "available");

    // From here on conditions are piled up without removing the earlier ones, so each expected
    // word shows which check comes first: dnd, then the missing registration, then the leg.
    int leg = legs.create_row(false);
    legs.set(leg, str("ext"), dec(a201), false, false);
    acd_agent_state(out, a201, 5);
    EXPECT_EQ(S(out), "in call");
    // The leg still exists, yet the answer changes, so registration is checked before a running
    // call.
    registrations.delete_row(reg);
    acd_agent_state(out, a201, 5);
    EXPECT_EQ(S(out), "not registered");
    set_extension(a201, "dnd", "true");   // before everything
    acd_agent_state(out, a201, 5);
    EXPECT_EQ(S(out), "dnd");
}

TEST_F(acd_views_test, phone_directory_ringing_then_waiting_then_connected) {
    str out("old");
    acd_phone_directory_xml(out, d, queue);
    EXPECT_TRUE(out.empty());   // no calls: no document
    // The calls are created in the reverse of the expected order. Ringing before waiting before
    // connected can therefore come only from the grouping by state.
    int connected = call("connected", "<sip:5550001@x>", a201);
    int waiting = call("waiting", "\"Eve <&>\" <sip:5550002@x>");
    int ringing = call("ringing", "<sip:5550003@x>");
    (void)connected;
    acd_phone_directory_xml(out, d, queue);
    std::string with_empty_code = S(out);
    // Without a connect code in the domain the entry is still listed, but with an empty number, so
    // the phone does not dial a bare leg number.
    EXPECT_TRUE(has(with_empty_code, "<Name>5550003@x</Name>\r\n<Telephone></Telephone>")) << with_empty_code;

    // With the code set, the number is the code followed by the leg of the call, so a call object
    // in row 3 gives *60130. The connected call keeps an empty number even now.
    domains.set(d, str("code_connect"), str("*601"), false, false);
    acd_phone_directory_xml(out, d, queue);
    std::string doc = S(out);
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VakoIPPhoneDirectory>\r\n"
              "<Title>Sales &amp; &lt;Care&gt;</Title>\r\n<Prompt>800</Prompt>\r\n"
              "<DirectoryEntry>\r\n<Name>5550003@x</Name>\r\n<Telephone>*601" +
                  std::to_string(ringing * 10) +
                  "</Telephone>\r\n</DirectoryEntry>\r\n"
                  "<DirectoryEntry>\r\n<Name>Eve &lt;&amp;&gt; (5550002@x)</Name>\r\n<Telephone>*601" +
                  std::to_string(waiting * 10) +
                  "</Telephone>\r\n</DirectoryEntry>\r\n"
                  "<DirectoryEntry>\r\n<Name>5550001@x/201</Name>\r\n<Telephone></Telephone>\r\n"
                  "</DirectoryEntry>\r\n</VakoIPPhoneDirectory>\r\n");
    // Parsing the document again checks that the escaped names left it well formed, which the text
    // comparison alone does not prove.
    xml_node root = xml_node::parse(str::from(doc), true);
    EXPECT_EQ(S(root.name()), "VakoIPPhoneDirectory");
}

// More than ten calls: the counter carries (0009, 0010), the order stays
// that of the call objects within each group.
TEST_F(acd_views_test, phone_directory_counter_carries) {
    std::vector<int> ids;
    // Two padded digits make each caller unique, from 5550000 to 5550011, so a search for one name
    // cannot hit another entry.
    for (int i = 0; i < 12; i++) ids.push_back(call("waiting", str::format("<sip:55500%02d@x>", i).c_str()));
    str out;
    acd_phone_directory_xml(out, d, queue);
    std::string doc = S(out);
    size_t last = 0;
    for (int i = 0; i < 12; i++) {
        size_t p = doc.find(S(str::format("<Name>55500%02d@x</Name>", i)));
        ASSERT_NE(p, std::string::npos) << i;
        // Each name must stand after the one before it. Starting from 0 works for the first as
        // well, since the document header precedes all entries.
        EXPECT_GT(p, last) << i;
        last = p;
    }
}

TEST_F(acd_views_test, history_rows_of_the_queue_alone) {
    int other = add_account(d, "801", "acds");
    for (int i = 0; i < 4; i++) record(day_s + 3600 * i, 0, "", "");
    // This record is newer than those of the queue under test. If the limit were applied before
    // the queue filter, a maximum of 1 would pick this one and return no row.
    int theirs = record(day_s + 3600 * 5, 0, "", "");
    cdri.set(theirs, str("u"), dec(other), false, false);
    cdri.set(theirs, str("f"), str("<sip:other@x>"), false, false);
    struct history_case {
        int max;
        int rows;
        // Zero and negative maxima give no rows, and a maximum above the stock gives the 4 that
        // exist. Otherwise the newest, at 03:00, comes first.
        const char* first;
    } cases[] = {{0, 0, ""}, {-3, 0, ""}, {1, 1, "03:00"}, {3, 3, "03:00"}, {30, 4, "03:00"}};
    for (const history_case& c : cases) {
        std::string out = S(acd_history_html(queue, c.max));
        int rows = 0;
        for (size_t p = out.find("<tr>"); p != std::string::npos; p = out.find("<tr>", p + 1)) rows++;
        EXPECT_EQ(rows, c.rows) << c.max;
        if (c.rows) EXPECT_EQ(out.find(std::string("<tr><td class=\"cText\">12/14 ") + c.first), 0u) << out;
        EXPECT_FALSE(has(out, "other@x")) << out;
        EXPECT_FALSE(has(out, "<b>")) << out;   // the caller's markup escaped
    }
    // A queue without any records gives an empty text, not a table skeleton.
    EXPECT_TRUE(S(acd_history_html(add_account(d, "802", "acds"), 30)).empty());
}

}  // namespace
