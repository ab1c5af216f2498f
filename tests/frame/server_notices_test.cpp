// The server notices on the call-control half, through the event
// dispatcher: Message (configuration, button and instant messages),
// AdminEmail with its counters, UpdateCID (also from its writer),
// ReportRejectedCertificate and BlackListAdr.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "core/ip.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/notice_handlers.h"
#include "link/server_notices.h"
#include "provisioning/http_client.h"
#include "../link/link_test_util.h"
#include "messaging/system_email.h"
#include "sipserver/access_list.h"

using namespace link_test;

namespace {

// Hands the event straight to the dispatcher, without a connection. The tests read tables, queues
// and mails as soon as it returns; only the configuration download goes on in the background.
void post(const std::string& body) { dispatch_ctrl_soap(make_ctrl_envelope(B(body))); }

std::string esc(const std::string& s) { return S(xml_escape(B(s))); }

// Every value is escaped, so an address in angle brackets arrives as text and not as an element.
// Subject and Id are sent as empty elements when not given.
std::string message(const std::string& from, const std::string& to, const std::string& type, const std::string& body,
                    const std::string& subject = "", const std::string& id = "") {
    return "<sns:Message><From>" + esc(from) + "</From><To>" + esc(to) + "</To><Type>" + esc(type) + "</Type><Body>" +
           esc(body) + "</Body><Subject>" + esc(subject) + "</Subject><Id>" + esc(id) + "</Id></sns:Message>";
}

class ServerNotices : public config_test {
protected:
    // The base fixture comes first because the accounts need its tables. Queues, outbox and
    // address lists are emptied here and again in TearDown, so that neither an earlier test nor
    // this one leaves anything that a count could pick up.
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
        take_system_email_outbox();
        clear_bw_lists();
        set_setting(s_email_list_performance, str("ops@a.example"), false);
        domain = add_domain("pbx.example");
        alice = add_account(domain, "41");
        bob = add_account(domain, "42");
    }
    void TearDown() override {
        take_system_email_outbox();
        clear_bw_lists();
        clear_queues();
    }
    // The account is linked through tuser. An empty event makes a plain registration; with an
    // event such as "presence" the row is a subscription.
    int add_registration(int account, const char* call_id, const char* event = "") {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("callid"), str(call_id), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        return r;
    }
    int domain = 0, alice = 0, bob = 0;
};

}  // namespace

// The configuration URL names a closed loopback port: the download an
// accepted message starts goes to the real HTTP client and stays on this
// machine. That client is a thread of its own which logs, so the locks
// are real here (a test program bypasses them while it has one thread),
// and the test ends only after the download has.
TEST_F(ServerNotices, ConfigurationMessageNeedsManagementExactlyTrue) {
    // Restores the old value in its destructor, so the bypass comes back however the test body is
    // left. It has to stand before the first post, as the download thread may start from there on.
    struct real_locks {
        bool old = lock_bypass;
        real_locks() { lock_bypass = false; }
        ~real_locks() { lock_bypass = old; }
    } locks;
    // Taken before any message is posted, because the wait at the end recognises the finished
    // download by this count having grown.
    const int responses_before = web_responses_size();
    int domains_before = domains.row_count();
    // Only the exact text "true" gives permission. Capitals, an empty setting and "yes" are all
    // refused, each with one log line.
    for (const char* setting : {"false", "TRUE", "", "yes"}) {
        SCOPED_TRACE(setting);
        set_setting(s_message_management, str(setting), false);
        log_capture log;
        post(message("<sip:41@pbx.example>", "<sip:pbx@pbx.example>", "x-pbx-config", "http://127.0.0.1:9/c.xml"));
        EXPECT_EQ(log.count("Permission denied for configuration message"), 1);
        EXPECT_FALSE(log.contains("Received configuration message"));
    }
    set_setting(s_message_management, str("true"), false);
    {
        // Parameters after ";" and further words of the body do not matter.
        log_capture log;
        // Here the type has a blank in front and a parameter behind, and the body has extra words.
        // The log must show the bare URL, which is its first word.
        post(message("<sip:41@pbx.example>", "<sip:pbx@pbx.example>", " x-pbx-config ; charset=utf-8",
                     "http://127.0.0.1:9/c.xml second words"));
        EXPECT_EQ(log.count("Received configuration message for PBX: http://127.0.0.1:9/c.xml"), 1);
    }
    {
        // An empty URL would rebuild the configuration from the defaults.
        log_capture log;
        post(message("<sip:41@pbx.example>", "<sip:pbx@pbx.example>", "x-pbx-config", "  "));
        EXPECT_EQ(log.count("Configuration message without URL ignored"), 1);
        EXPECT_EQ(domains.row_count(), domains_before);
    }
    EXPECT_TRUE(take_srv_queue().empty());
    // The refused connection ends the download at once; bounded at 30 s.
    for (int i = 0; i < 3000 && web_responses_size() <= responses_before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the download never reports back, the loop gives up after 3000 waits of 10 ms and this
    // line fails the test instead of letting it hang.
    EXPECT_GT(web_responses_size(), responses_before);
}

TEST_F(ServerNotices, InstantMessageBetweenLocalAccountsOnly) {
    add_registration(bob, "reg-b1");
    add_registration(bob, "reg-b2");
    add_registration(bob, "sub-b3", "presence");   // a subscription gets no message
    add_registration(alice, "reg-a1");
    // The sender comes with a display name and a tag, so the account has to be found from the
    // address inside the brackets.
    post(message("\"Alice\" <sip:41@pbx.example>;tag=1", "<sip:42@pbx.example>", "text/plain", "hi <there> & you",
                 "S&ubject"));
    std::vector<std::string> sent = take_srv_queue();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& e = sent[0];
    // One message goes out for both of bob's registrations, not one for each; the ids are listed
    // together inside it.
    EXPECT_EQ(count_messages(sent, "SendMessage"), 1);
    // The CallID must follow directly after the second id, so an additional registration in the
    // list would break the match.
    EXPECT_NE(e.find("<ID>reg-b1</ID><ID>reg-b2</ID><CallID>"), std::string::npos) << e;
    EXPECT_EQ(e.find("sub-b3"), std::string::npos);
    EXPECT_EQ(e.find("reg-a1"), std::string::npos);
    std::string call_id = element(e, "CallID");
    // Eight generated characters and "@pbx" make the twelve. The first part differs from call to
    // call, so only length and ending are compared.
    ASSERT_EQ(call_id.size(), 12u);
    EXPECT_EQ(call_id.substr(8), "@pbx");
    EXPECT_EQ(element(e, "Method"), "MESSAGE");
    EXPECT_EQ(element(e, "Type"), "text/plain");
    // The text is still escaped in the queue. The dispatcher decoded it on arrival, so it must be
    // escaped exactly once again when written.
    EXPECT_EQ(element(e, "Body"), "hi &lt;there&gt; &amp; you");
    EXPECT_NE(e.find("<OtherHeader name=\"Subject\">S&amp;ubject</OtherHeader>"), std::string::npos);

    // One side outside the exchange: dropped without a word.
    log_capture log;
    // First the receiver is foreign, then the sender. Either one is enough to drop the message, so
    // the server cannot be used to relay between outside parties.
    post(message("<sip:41@pbx.example>", "<sip:someone@192.0.2.44>", "text/plain", "x"));
    post(message("<sip:x@elsewhere.example>", "<sip:42@pbx.example>", "text/plain", "x"));
    EXPECT_TRUE(take_srv_queue().empty());
    EXPECT_FALSE(log.contains("Message"));
}

// The Id of the message is compared with the callid of a registration, and the log names the row
// found. An unknown Id and an empty one both end without a log line.
TEST_F(ServerNotices, ButtonMessageNeedsItsRegistration) {
    int row = add_registration(alice, "reg-a1");
    log_capture log;
    post(message("<sip:41@pbx.example>", "<sip:*67@pbx.example>", "application/x-buttons", "k=1", "", "reg-a1"));
    EXPECT_TRUE(log.contains("(registration " + std::to_string(row) + ")"));
    log_capture quiet;
    post(message("<sip:41@pbx.example>", "<sip:*67@pbx.example>", "application/x-buttons", "k=1", "", "other"));
    post(message("<sip:41@pbx.example>", "<sip:*67@pbx.example>", "application/x-buttons", "k=1"));
    EXPECT_FALSE(quiet.contains("Button message"));
    EXPECT_TRUE(take_srv_queue().empty());
}

TEST_F(ServerNotices, AdminEmailCountsAlsoWhenMailIsOff) {
    // The counters run on for the whole process, so the test remembers their start and compares
    // differences.
    unsigned rtp0 = rtp_timeout_count, call0 = call_timeout_count;
    set_setting(s_email_rtp_timeout, str("false"), false);
    set_setting(s_email_call_timeout, str("true"), false);
    // The Type is itself the name of the setting that switches the mail. With "false" nothing is
    // sent, yet the counter checked below has gone up by one.
    post("<sns:AdminEmail><Type>email_rtp_timeout</Type><Subject>RTP</Subject><Body>b</Body></sns:AdminEmail>");
    EXPECT_TRUE(take_system_email_outbox().empty());
    post("<sns:AdminEmail><Type>email_call_timeout</Type><Subject>Call &amp; co</Subject><Body>b</Body>"
         "<Attachment>trace</Attachment></sns:AdminEmail>");
    std::vector<system_email> mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(S(mails[0].subject), "Call & co");
    EXPECT_EQ(S(mails[0].attachment), "trace");
    EXPECT_EQ(rtp_timeout_count, rtp0 + 1);
    EXPECT_EQ(call_timeout_count, call0 + 1);
    // No type, or one that names no setting: nothing, not counted.
    post("<sns:AdminEmail><Subject>s</Subject></sns:AdminEmail>");
    // A type without a setting of that name must neither send mail nor move a counter, which the
    // unchanged values below confirm.
    post("<sns:AdminEmail><Type>email_no_such_thing</Type><Subject>s</Subject></sns:AdminEmail>");
    EXPECT_TRUE(take_system_email_outbox().empty());
    EXPECT_EQ(rtp_timeout_count, rtp0 + 1);
    EXPECT_EQ(call_timeout_count, call0 + 1);
}

// Follows the whole path: the writer queues an event, and the queued text is then given to the
// dispatcher. The CallID contains every character that XML treats specially except the apostrophe,
// so a missing or doubled escape would keep the leg from being found.
TEST_F(ServerNotices, UpdateCidFromItsWriterSetsTheLegNumber) {
    int row = legs.create_row(false);
    legs.set(row, str("cid"), str("b<1>&\"x\"@pbx"), false, false);
    int other = legs.create_row(false);
    legs.set(other, str("cid"), str("c2@pbx"), false, false);
    ctrl_update_cid(str("b<1>&\"x\"@pbx"), str("17"));
    std::vector<std::string> queued = take_ctrl_queue();
    ASSERT_EQ(queued.size(), 1u);
    // The value is escaped on the way and decoded by the reader.
    EXPECT_EQ(element(queued[0], "Old"), "b&lt;1&gt;&amp;&quot;x&quot;@pbx");
    dispatch_ctrl_soap(B(queued[0]));
    EXPECT_EQ(S(legs.get(row, str("id"))), "17");
    // Only the leg whose cid equals Old may change; the second leg keeps an empty id throughout.
    EXPECT_TRUE(legs.get(other, str("id")).empty());
    // A CallID no leg holds, or none at all: nothing.
    post("<sns:UpdateCID><Old>nobody</Old><New>3</New></sns:UpdateCID>");
    post("<sns:UpdateCID><New>4</New></sns:UpdateCID>");
    EXPECT_EQ(S(legs.get(row, str("id"))), "17");
    EXPECT_TRUE(legs.get(other, str("id")).empty());
}

TEST_F(ServerNotices, RejectedCertificateOneRowPerSubjectAndType) {
    // The subject is placed in the XML as it is, so callers pass it already escaped: "&amp;" in
    // the call is "&" in the table and in the log.
    auto report = [](const char* subject, const char* type) {
        post(std::string("<sns:ReportRejectedCertificate><Subject>") + subject + "</Subject><Type>" + type +
             "</Type><Certificate>---BEGIN CERTIFICATE---\r\n\r\n---END CERTIFICATE---\r\n</Certificate>"
             "</sns:ReportRejectedCertificate>");
    };
    {
        log_capture log;
        report("CN=peer &amp; co", "rc");
        EXPECT_EQ(log.count("Adding rejected certificate for CN=peer & co to the certificate list for manual approval"),
                  1);
    }
    ASSERT_EQ(certificates.row_count(), 1);
    int row = certificates.first_row_id();
    EXPECT_EQ(S(certificates.get(row, str("subject"))), "CN=peer & co");
    EXPECT_EQ(S(certificates.get(row, str("type"))), "rc");
    EXPECT_EQ(S(certificates.get(row, str("public"))),
              "---BEGIN CERTIFICATE---\r\n\r\n---END CERTIFICATE---\r\n");
    {
        log_capture log;
        // Subject and type together identify a report. Repeating the pair adds neither a row nor a
        // log line, so a peer that keeps trying does not fill the list; the same subject with type
        // "rs" is a second row.
        report("CN=peer &amp; co", "rc");
        EXPECT_FALSE(log.contains("Adding rejected certificate"));
    }
    EXPECT_EQ(certificates.row_count(), 1);
    report("CN=peer &amp; co", "rs");
    EXPECT_EQ(certificates.row_count(), 2);
}

TEST_F(ServerNotices, BlackListMinutesMaskAndReusedRow) {
    const struct {
        int seconds;
        int minutes;
    } rounding[] = {{3600, 60}, {59, 1}, {29, 0}, {30, 1}, {89, 1}, {90, 2}};
    // Seconds are rounded to the nearest minute, with half a minute going up: 29 gives 0, 30 gives
    // 1, 89 gives 1 and 90 gives 2.
    for (const auto& r : rounding) EXPECT_EQ(blacklist_minutes(r.seconds), r.minutes) << r.seconds;

    set_setting(s_blacklist_expires, str("3600"), false);
    set_setting(s_blacklist_attempts, str("5"), false);
    post("<sns:BlackListAdr><Adr>192.0.2.7</Adr><State>true</State><Reason>sip</Reason></sns:BlackListAdr>");
    std::vector<system_email> mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(S(mails[0].subject), "Address 192.0.2.7 has been blacklisted");
    // The 60 minutes come from the 3600 seconds set above and the 5 from the attempts setting; the
    // word in brackets is the Reason of the event.
    EXPECT_EQ(S(mails[0].body),
              "The IP address 192.0.2.7 has been blacklisted for 60 minutes because there were 5 unsuccessful "
              "authentication attempts (sip).");
    ASSERT_EQ(accesslist.row_count(), 1);
    int row = accesslist.first_row_id();
    // A full mask of 32 bits limits the entry to this one IPv4 address.
    EXPECT_EQ(S(accesslist.get(row, str("mask"))), "32");
    EXPECT_EQ(S(accesslist.get(row, str("type"))), "false");
    EXPECT_EQ(S(accesslist.get(row, str("reason"))), "sip");
    EXPECT_FALSE(accesslist.get(row, str("expires")).empty());
    EXPECT_FALSE(is_address_allowed(parse_ip_address(str("192.0.2.7"))));

    // The same address again: the row is reused with the new reason.
    set_setting(s_blacklist_expires, str("59"), false);
    // This event has no State at all and still blocks the address, unlike an explicit "false"
    // further down.
    post("<sns:BlackListAdr><Adr>192.0.2.7</Adr><Reason>http</Reason></sns:BlackListAdr>");
    EXPECT_EQ(accesslist.row_count(), 1);
    EXPECT_EQ(S(accesslist.get(row, str("reason"))), "http");
    mails = take_system_email_outbox();
    ASSERT_EQ(mails.size(), 1u);
    // The setting of 59 seconds is rounded to 1, and the text keeps its plural.
    EXPECT_NE(S(mails[0].body).find("for 1 minutes"), std::string::npos);

    // IPv6 in brackets: mask 128.
    post("<sns:BlackListAdr><Adr>[2001:db8::5]</Adr><State>TRUE</State><Reason>sip</Reason></sns:BlackListAdr>");
    ASSERT_EQ(accesslist.row_count(), 2);
    int v6 = accesslist.last_row_id();
    // The brackets stay in the stored text, while the lookup below uses the bare address and must
    // still find the entry.
    EXPECT_EQ(S(accesslist.get(v6, str("adr"))), "[2001:db8::5]");
    EXPECT_EQ(S(accesslist.get(v6, str("mask"))), "128");
    EXPECT_FALSE(is_address_allowed(parse_ip_address(str("2001:db8::5"))));
    // Empties the outbox of the mail for the IPv6 address, so that the final check sees only what
    // the ignored events would have sent.
    take_system_email_outbox();

    // State false, and texts that are no address: no row, no mail.
    log_capture log;
    post("<sns:BlackListAdr><Adr>192.0.2.8</Adr><State>false</State></sns:BlackListAdr>");
    // Besides empty and plain text, the list has addresses with too few and too many parts, an
    // open bracket and a letter that is no hex digit.
    for (const char* bad : {"", "not-an-address", "192.0.2", "1.2.3.4.5", "[::1", "::g"})
        post(std::string("<sns:BlackListAdr><Adr>") + bad + "</Adr><State>true</State></sns:BlackListAdr>");
    EXPECT_EQ(accesslist.row_count(), 2);
    EXPECT_TRUE(take_system_email_outbox().empty());
    EXPECT_TRUE(log.contains("is no IP address, ignored"));
}
