// What an agent group tells the outside world: the ACDWelcome posts to the
// queue's collector (fields read from the stored call-object row, every
// text escaped, never waited for) and the connect e-mail to the agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../calls/incoming_fixture.h"
#include "../config/config_fixture.h"
#include "../common/loopback_collector.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/soap_notifications.h"
#include "core/text.h"
#include "core/time.h"
#include "core/timer.h"
#include "core/xml.h"
#include "groups/acd.h"
#include "groups/acd_notifications.h"
#include "messaging/email_spool.h"
#include "provisioning/http_client.h"

namespace {

using incoming_fixture::facility_log;

std::string S(const str& s) { return s.to_string(); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets up one queue, one agent and one waiting call for the two outputs under test. Notifications
// are built from the stored call row and reach a loopback collector over HTTP, while the connect
// e-mail becomes a file in the spool directory. Neither goes out from this set-up alone: a test
// must first set soap_welcome, or ecf, ecc and the agent's address.
class acd_notifications_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        domains.set(d, str("email_from"), str("pbx@pbx.example"), false, false);
        queue = add_account(d, "800", "acds");
        agent = add_account(d, "201");
        call = cobjs.create_row(false);
        // The From has quotes, angle brackets, an ampersand, apostrophes and a tag, so XML, HTML
        // and plain text must each show it differently. The start time lies 75.4 s back: a
        // duration of 75 proves truncation, and the test has 0.6 s left before it would read 76.
        const std::pair<const char*, std::string> cells[] = {
            {"id", "c1@pbx"},
            {"from", "\"Bob <&> 'x'\" <sip:5551234@carrier.example>;tag=9"},
            {"to", "<sip:800@pbx.example>"},
            {"type", "acd"},
            {"iu", std::to_string(queue)},
            {"is", "waiting"},
            {"cmc", "R42"},
            {"ss", S(timestamp(timestamp::now().ms() - 75400).to_text())},
        };
        for (const auto& [k, v] : cells) cobjs.set(call, str(k), str::from(v), false, false);
    }
    // The queue is known by its account id, while its settings are in the acds row that
    // record_of() finds for it.
    void set_queue(const char* column, const std::string& value) {
        acds.set(record_of(queue), str(column), str::from(value), false, false);
    }
    // The body of one request (after the blank line).
    static std::string body_of(const std::string& request) {
        // The blank line is four characters, CR LF CR LF. Without one the result is empty, and the
        // content checks of the caller fail.
        size_t p = request.find("\r\n\r\n");
        return p == std::string::npos ? std::string() : request.substr(p + 4);
    }
    // body is the text as spooled, for checks of the line lengths, and text is the same after
    // base64 decoding.
    struct mail {
        std::string to, subject, type, encoding, body, text;
    };
    // Reads the spooled mails and deletes them, so each call returns only those written since the
    // last one.
    static std::vector<mail> spooled() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("spool", ec))
            if (e.path().extension() == ".msg") names.push_back(e.path().string());
        // A directory is listed in no fixed order. Sorting by file name gives a stable one, and
        // the checks of two mails at once rely on it matching the order of sending.
        std::sort(names.begin(), names.end());
        std::vector<mail> out;
        for (const std::string& n : names) {
            email_message m;
            m.from_spool_text(read_file(str::from(n), true));
            out.push_back({S(m.to), S(m.subject), S(m.content_type), S(m.transfer_encoding), S(m.body),
                           S(base64_decode(m.body))});
            std::filesystem::remove(n, ec);
        }
        return out;
    }
    int d = 0, queue = 0, agent = 0, call = 0;
};

TEST_F(acd_notifications_test, welcome_body_escapes_every_field) {
    acd_call_info r;
    r.call_id = str("a<b@pbx");
    r.from = str("\"<x>\" <sip:1@h>");
    r.to = str("<sip:800@h>");
    r.state = str("wait&see");
    r.duration = 61;
    std::string plain = S(soap_body_acd_welcome(str("sip:800@h"), r));
    // Extension, Agent and Reason are still empty here, and empty ones are left out altogether:
    // Element closes right after State.
    EXPECT_TRUE(has(plain, "<env:Body><sns:ACDWelcome><Queue>sip:800@h</Queue><Element><CallID>a&lt;b@pbx</CallID>"
                           "<From>&quot;&lt;x&gt;&quot; &lt;sip:1@h&gt;</From><To>&lt;sip:800@h&gt;</To>"
                           "<Duration>61</Duration><State>wait&amp;see</State></Element></sns:ACDWelcome>"
                           "</env:Body>"))
        << plain;
    // Once set, the three follow State in this fixed order, and they are escaped like the rest.
    r.extension = str("201@h");
    r.agent = str("A&B");
    r.reason = str("<hw>");
    std::string full = S(soap_body_acd_welcome(str("sip:800@h"), r));
    EXPECT_TRUE(has(full, "<State>wait&amp;see</State><Extension>201@h</Extension><Agent>A&amp;B</Agent>"
                          "<Reason>&lt;hw&gt;</Reason></Element>"))
        << full;
    // Well-formed: the parser finds the envelope and its one body.
    xml_node root = xml_node::parse(str::from(full), true);
    EXPECT_EQ(S(root.name()), "env:Envelope");
}

// The fields come from the stored row: the answer's post carries the
// agent's address as Extension and the Agent only once i3 is stored.
TEST_F(acd_notifications_test, fill_call_info_reads_the_stored_row) {
    acd_call_info r;
    acd::fill_call_info(r, call, str());
    EXPECT_EQ(S(r.call_id), "c1@pbx");
    EXPECT_EQ(S(r.state), "waiting");   // the call's is when none is given
    EXPECT_EQ(r.duration, 75);          // truncated
    EXPECT_TRUE(r.extension.empty());
    EXPECT_TRUE(r.agent.empty());
    EXPECT_TRUE(r.reason.empty());
    // ia alone gives the Extension, as a full address. The Agent needs i3 and is the plain account
    // name.
    cobjs.set(call, str("ia"), dec(agent), false, false);
    acd::fill_call_info(r, call, str("connected"));
    // A state passed in wins over the stored one, which is still waiting.
    EXPECT_EQ(S(r.state), "connected");
    EXPECT_EQ(S(r.extension), "201@pbx.example");
    EXPECT_TRUE(r.agent.empty());
    cobjs.set(call, str("i3"), dec(agent), false, false);
    acd::fill_call_info(r, call, str("terminated"));
    EXPECT_EQ(S(r.agent), "201");
    // A segment start ahead of the clock or unreadable gives no wrap.
    cobjs.set(call, str("ss"), str("99999999999999.0"), false, false);
    acd::fill_call_info(r, call, str());
    // A start in the future gives a negative duration. An unsigned difference would have turned it
    // into a huge positive one.
    EXPECT_LT(r.duration, 0);
    cobjs.set(call, str("ss"), str("junk"), false, false);
    acd::fill_call_info(r, call, str());
    // More than 1,000,000,000 seconds is over 31 years, as expected when unreadable text counts as
    // time zero.
    EXPECT_GT(r.duration, 1000000000);
}

TEST_F(acd_notifications_test, posts_to_the_collector_and_logs_the_answer) {
    loopback_collector c;
    // The queue has no soap_welcome yet, so there is no address to post to. The wait of 300 ms
    // gives a wrong post time to arrive.
    acd::post_welcome(queue, call, str("waiting"), str());
    EXPECT_FALSE(c.connection_within(300)) << "posted without soap_welcome";

    set_queue("soap_welcome", c.url("/acd/in"));
    facility_log log(LOG_APP, 8);
    // Only ia is set, so the body expected below has an Extension but no Agent.
    cobjs.set(call, str("ia"), dec(agent), false, false);
    acd::post_welcome(queue, call, str("terminated"), str("hw"));
    std::string request = c.receive_request();
    ASSERT_FALSE(request.empty()) << "no post reached the collector";
    // The 13 characters include the blank after the path, so a longer path would not match.
    EXPECT_EQ(request.substr(0, 13), "POST /acd/in ");
    EXPECT_TRUE(has(request, "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n")) << request;
    std::string body = body_of(request);
    EXPECT_TRUE(has(body, "<sns:ACDWelcome><Queue>sip:800@pbx.example</Queue><Element><CallID>c1@pbx</CallID>"
                          "<From>&quot;Bob &lt;&amp;&gt; &apos;x&apos;&quot; &lt;sip:5551234@carrier.example&gt;;tag=9"
                          "</From><To>&lt;sip:800@pbx.example&gt;</To><Duration>75</Duration>"
                          "<State>terminated</State><Extension>201@pbx.example</Extension><Reason>hw</Reason>"
                          "</Element></sns:ACDWelcome>"))
        << body;
    // The completion runs on the http_thread_queue worker (other tests'
    // completions may wait there too).
    for (int i = 0; i < 100 && log.count("ACD: Received http code 200") == 0; i++) {
        usleep(100000);
        while (http_thread_queue.size() > 0) http_thread_queue.execute_first();
    }
    EXPECT_GE(log.count("ACD: Received http code 200"), 1);
    EXPECT_FALSE(c.connection_within(300)) << "more than one post";
    // The answer handler is called directly here, so other codes can be checked without another
    // request.
    acd_welcome_answer(404);
    EXPECT_EQ(log.count("ACD: Received http code 404"), 1);
    // The line is written at level 8, so a log that takes levels up to 7 must not show it.
    facility_log quieter(LOG_APP, 7);
    acd_welcome_answer(500);
    EXPECT_EQ(quieter.count("ACD: Received http code 500"), 0);   // level 8
}

// Another scheme leaves the URL parts empty: the client refuses, nothing
// is sent. A collector that never answers does not hold the queue.
TEST_F(acd_notifications_test, other_schemes_and_silent_collectors) {
    set_queue("soap_welcome", "ftp://x");
    facility_log refused(LOG_HTTP_CLIENT, 2);
    acd::post_welcome(queue, call, str("waiting"), str());
    EXPECT_EQ(refused.count("HTTP address is empty"), 1);
    // The refusal must not leave a request behind in the client.
    EXPECT_EQ(http_client_pending(), 0);

    loopback_collector silent;   // accepts, never reads or answers
    set_queue("soap_welcome", silent.url("/"));
    auto before = std::chrono::steady_clock::now();
    acd::post_welcome(queue, call, str("waiting"), str());
    acd::post_welcome(queue, call, str("connected"), str());
    // Both posts have to return within a second although no answer will come, which shows that the
    // caller does not wait for the exchange.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // The request was really started: the collector still sees a connection.
    EXPECT_TRUE(silent.connection_within(5000));
}

TEST_F(acd_notifications_test, connect_email_html_and_plain) {
    set_queue("display", "Sales");
    set_queue("ecf", "true");
    // Flag and address are set, so the missing template is the one reason for no mail.
    set_extension(agent, "email_address", "agent@example.com");
    // No template: nothing.
    acd_send_connect_email(call, queue, agent);
    EXPECT_TRUE(spooled().empty());

    // The title becomes the subject. In the body htmvar writes a value with HTML escapes and
    // variable writes it as it is. The display name of the queue stands for name.
    set_queue("ecc", "<html><head><TITLE>New Caller In Queue</TITLE></head><body>{ssi htmvar name}: "
                     "{ssi htmvar from} {ssi variable cmc} to {ssi htmvar to}" +
                         std::string(80, 'x') + "</body></html>");
    acd_send_connect_email(call, queue, agent);
    std::vector<mail> sent = spooled();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "<agent@example.com>");
    EXPECT_EQ(sent[0].subject, "New Caller In Queue");
    EXPECT_EQ(sent[0].type, "text/html;charset=\"utf-8\"");
    EXPECT_EQ(sent[0].encoding, "base64");
    // The HTML escapes are numeric, such as &#60;, unlike the named ones in the XML of the
    // notifications.
    EXPECT_TRUE(has(sent[0].text, "<body>Sales: \"Bob &#60;&#38;&#62; 'x'\" &#60;sip:5551234@carrier.example&#62;"))
        << sent[0].text;
    EXPECT_TRUE(has(sent[0].text, " R42 to ")) << sent[0].text;
    // Base64 lines of 72 characters, CR LF between them.
    std::string b = sent[0].body;
    size_t first = b.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first, 72u);
    // The second break is expected at 72 + 2 + 72 = 146, so the full line length holds beyond the
    // first line.
    EXPECT_EQ(b.find("\r\n", first + 2), first + 2 + 72);

    // An html element with an empty title, and none at all: the subject is
    // the queue's display and the From.
    set_queue("ecc", "<html><title></title>x</html>");
    acd_send_connect_email(call, queue, agent);
    // Without an html element the mail is text/plain, and the From appears in it unescaped.
    set_queue("ecc", "Call from {ssi variable from} for {ssi variable name}");
    acd_send_connect_email(call, queue, agent);
    sent = spooled();
    ASSERT_EQ(sent.size(), 2u);
    // The fallback subject is the display name, a colon and the raw From. A subject is not HTML,
    // so nothing in it is escaped.
    const std::string subject = "Sales: \"Bob <&> 'x'\" <sip:5551234@carrier.example>;tag=9";
    EXPECT_EQ(sent[0].subject, subject);
    EXPECT_EQ(sent[0].type, "text/html;charset=\"utf-8\"");
    EXPECT_EQ(sent[1].subject, subject);
    EXPECT_EQ(sent[1].type, "text/plain");
    EXPECT_EQ(sent[1].text, "Call from \"Bob <&> 'x'\" <sip:5551234@carrier.example>;tag=9 for Sales");
}

// The template's texts come in the agent's web language.
TEST_F(acd_notifications_test, connect_email_in_the_agents_language) {
    set_queue("ecf", "true");
    set_extension(agent, "email_address", "agent@example.com");
    set_extension(agent, "lang_web", "de");
    set_queue("ecc", "<html><title>{lng caller_item}</title></html>");
    test_support::marked_log log(true);
    acd_send_connect_email(call, queue, agent);
    EXPECT_EQ(spooled().size(), 1u);
    // The item has no translation, and the message about it names the language that was looked up.
    // That proves the use of de without needing a real text, and the mail is sent all the same.
    EXPECT_GE(log.count("Dictionary: Item email_acd_connect.htm caller_item de not found"), 1);
}

TEST_F(acd_notifications_test, connect_email_needs_flag_address_and_template) {
    set_queue("ecc", "hello");
    // Each of the first three rows lacks one condition, and an empty ecf counts as off. Only the
    // last row, with flag and address both set, may give a mail.
    struct gate {
        const char* ecf;
        const char* address;
        size_t mails;
    } gates[] = {{"false", "agent@example.com", 0}, {"", "agent@example.com", 0}, {"true", "", 0},
                 {"true", "agent@example.com", 1}};
    for (const gate& g : gates) {
        set_queue("ecf", g.ecf);
        set_extension(agent, "email_address", g.address);
        acd_send_connect_email(call, queue, agent);
        // Reading the spool also empties it, so the count belongs to this row alone.
        EXPECT_EQ(spooled().size(), g.mails) << g.ecf << " " << g.address;
    }
}

}  // namespace
