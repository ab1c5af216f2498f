// Delivery of event bodies to registrations, message waiting and the
// feature events.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/event_delivery.h"
#include "messaging/feature_events.h"
#include "messaging/mime.h"
#include "watch_fixture.h"

using namespace watch_test;

namespace {

// Sends event bodies and checks where they arrive: SIP notifies are collected by take_notifies(),
// HTTP posts are read from a real local socket, and refusals are recognised by their log lines.
// Registrations are created first, because their contact and event decide who is reached. Taking
// the notifies also empties the list, so a later count covers just the calls since the last one.
// The later tests start one step earlier, from stored messages and extension settings, and follow
// a change to the bodies that are sent.
class event_delivery_test : public watch_fixture {};

// A listening socket on 127.0.0.1 that reads one request.
class http_peer {
public:
    // Leaves the port at 0 so that the system picks a free one, which getsockname then reports.
    // The calls are chained because each needs the one before it to have succeeded. A failure is
    // recorded for the test but does not stop it.
    http_peer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, (sockaddr*)&a, &n) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(a.sin_port);
    }
    ~http_peer() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // The request text received within the time (empty when none); answers
    // 200 once the body of Content-Length has come.
    std::string take(int ms) {
        // On a listening socket "readable" means that a connection is waiting. Without this wait
        // accept would block for good when no request comes.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return std::string();
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return std::string();
        std::string in;
        char buf[4096];
        // A request may arrive in several pieces, so the text is collected and examined again
        // after each read. The time limit applies to each read, not to the whole request; when it
        // runs out, what has come so far is returned.
        for (int rounds = 0; rounds < 100; rounds++) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, ms) != 1) break;
            ssize_t got = read(c, buf, sizeof buf);
            if (got <= 0) break;
            in.append(buf, (size_t)got);
            // The request is complete at the end of the headers, plus 4 for the blank line, plus
            // the announced length. For the message summary sent below that length is 22. The 16
            // added further down skips the header name with its colon and blank, which must be
            // spelled exactly this way.
            size_t head = in.find("\r\n\r\n");
            size_t len = in.find("Content-Length: ");
            if (head != std::string::npos && len != std::string::npos &&
                in.size() >= head + 4 + std::stoul(in.substr(len + 16)))
                break;
        }
        // The array includes the terminating zero byte, so one is subtracted when it is written.
        const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        (void)!write(c, answer, sizeof answer - 1);
        close(c);
        return in;
    }

private:
    // A descriptor of -1 means that there is no socket, and the destructor then closes nothing.
    int fd_ = -1, port_ = 0;
};

TEST_F(event_delivery_test, contact_scheme_chooses_the_way) {
    int sip = add_reg(a41, "dialog", "sip-call@40", "<sip:40@127.0.0.1:5070;transport=udp>");
    // A soap contact belongs to an existing registration but must yield neither a notify nor a
    // failure. The id 9999 further down stands for a registration that does not exist, with the
    // same outcome.
    int soap = add_reg(a41, "dialog", "soap-call@40", "soap:40@127.0.0.1");
    send_event_notify(sip, str("text/plain"), str("a<b"), str("dialog"));
    send_event_notify(soap, str("text/plain"), str("x"), str("dialog"));
    send_event_notify(9999, str("text/plain"), str("x"), str("dialog"));
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sip-call@40");
    EXPECT_EQ(sent[0].event, "dialog");
    EXPECT_EQ(sent[0].type, "text/plain");
    // The body goes out as it was given; escaping is up to whoever builds it.
    EXPECT_EQ(sent[0].body, "a<b");

    http_peer peer;
    // The peer has to be listening before this line, since its port becomes part of the contact.
    // The system queues the connection, so the request can be sent before take() is called.
    int r = add_reg(a41, "message-summary", "h@40", str::format("http://127.0.0.1:%d/mwi/41", peer.port()).c_str());
    send_event_notify(r, str("application/simple-message-summary"), str("Messages-Waiting: no\r\n"),
                      str("message-summary"));
    std::string got = peer.take(10000);
    // The path of the contact must become the path of the request.
    EXPECT_EQ(got.rfind("POST /mwi/41 ", 0), 0u) << got;
    EXPECT_NE(got.find("\r\nContent-Type: application/simple-message-summary\r\n"), std::string::npos);
    const std::string body = "\r\n\r\nMessages-Waiting: no\r\n";
    ASSERT_GE(got.size(), body.size());
    EXPECT_EQ(got.substr(got.size() - body.size()), body);

    // An https contact reaches the HTTP client with its scheme: the client
    // tries the port, which nobody serves here.
    {
        captured_log log(LOG_HTTP_CLIENT);
        int s = add_reg(a41, "dialog", "s@40", "https://127.0.0.1:4443/dialog");
        send_event_notify(s, str("application/dialog-info+xml"), str("x"), str("dialog"));
        const std::string line = "HTTP client: Timeout on 127.0.0.1:4443";
        // The client works in the background and reports the timeout later, so the log is polled
        // up to 1000 times with 10 ms between, about ten seconds in all.
        for (int i = 0; i < 1000 && log.count(line) == 0; i++) usleep(10000);
        EXPECT_EQ(log.count(line), 1);
    }
    EXPECT_TRUE(take_notifies().empty());

    // An http contact without host is refused by the client with its line.
    captured_log log(LOG_HTTP_CLIENT);
    int bad = add_reg(a41, "dialog", "bad@40", "http:///x");
    send_event_notify(bad, str("text/plain"), str("x"), str("dialog"));
    // Checked without waiting, unlike the timeout above: the refusal must be logged by the time
    // the call returns.
    EXPECT_EQ(log.count("HTTP address is empty"), 1);
}

TEST_F(event_delivery_test, message_summary_falls_back_to_plain_registrations) {
    captured_log log(LOG_APP);
    set_extension(a41, "vm_indicator", "2/5 (1/0)");
    // "reg-b" is created before "reg-a", so the order expected below is the order of creation and
    // not that of the call ids. The dialog subscription added afterwards must get nothing.
    int r2 = add_reg(a41, "", "reg-b@41");
    int r1 = add_reg(a41, "", "reg-a@41");
    add_reg(a41, "dialog", "other@40");
    send_user_notify(a41, 0, str("message-summary"), str("application/simple-message-summary"), str("b"));
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "reg-b@41");
    EXPECT_EQ(sent[1].call_id, "reg-a@41");
    EXPECT_EQ(log.count(S(str::format("Reg %d, Sent MWI notification 2/5 (1/0) to user 41@localhost", r2))), 1);
    EXPECT_EQ(log.count(S(str::format("Reg %d, Sent MWI notification 2/5 (1/0) to user 41@localhost", r1))), 1);

    // A subscription takes precedence over the plain registrations.
    int s = add_reg(a41, "message-summary", "sub@40");
    send_user_notify(a41, 0, str("message-summary"), str("application/simple-message-summary"), str("b"));
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sub@40");
    // Naming the registration reaches it directly, while 0 in the call before leaves the choice to
    // the function.
    send_user_notify(a41, s, str("message-summary"), str("application/simple-message-summary"), str("b"));
    EXPECT_EQ(take_notifies().size(), 1u);
    EXPECT_EQ(log.count("Sent MWI notification \"2/5 (1/0)\" to user 41@localhost"), 1);

    // Nobody: the line for message-summary, silence for other events.
    send_user_notify(a42, 0, str("message-summary"), str("application/simple-message-summary"), str("b"));
    EXPECT_EQ(log.count("No Reg, not sending MWI notification \"\" to user 42@localhost"), 1);
    // This extension now has a plain registration, so the silence for dialog and presence shows
    // that these events do not fall back to it. The later check-sync does.
    add_reg(a42, "", "reg@42");
    send_user_notify(a42, 0, str("dialog"), str("application/dialog-info+xml"), str("b"));
    send_user_notify(a42, 0, str("presence"), str("application/pidf+xml"), str("b"));
    EXPECT_TRUE(take_notifies().empty());
    send_user_notify(a42, 0, str("check-sync"), str(""), str(""));
    EXPECT_EQ(take_notifies().size(), 1u);
}

TEST_F(event_delivery_test, summary_body_lines) {
    // The number before the slash decides between yes and no: "1/4" gives yes, "0/3" gives no, and
    // "x/y" is no number and gives no but is still copied. An empty indicator drops the whole
    // Voice-Message line. The domain's prefix goes in front of the account, so 9 and 43 give 943.
    struct row {
        const char* prefix;
        const char* indicator;
        const char* body;
    } rows[] = {
        {"9", "1/4 (1/0)",
         "Messages-Waiting: yes\r\nMessage-Account: sip:943@localhost\r\nVoice-Message: 1/4 (1/0)\r\n"},
        {"", "0/3 (0/0)", "Messages-Waiting: no\r\nMessage-Account: sip:43@localhost\r\nVoice-Message: 0/3 (0/0)\r\n"},
        {"8", "", "Messages-Waiting: no\r\nMessage-Account: sip:843@localhost\r\n"},
        {"", "x/y", "Messages-Waiting: no\r\nMessage-Account: sip:43@localhost\r\nVoice-Message: x/y\r\n"},
    };
    // Both the prefix and the indicator are set anew for each row, so nothing carries over from
    // the row before.
    for (const row& r : rows) {
        domains.set(d, str("mb_prefix"), str(r.prefix), false, false);
        set_extension(a43, "vm_indicator", r.indicator);
        EXPECT_EQ(S(mwi_summary_body(a43)), r.body) << r.indicator;
    }
}

TEST_F(event_delivery_test, recount_announces_only_a_change) {
    captured_log log(LOG_APP);
    add_reg(a41, "message-summary", "mwi@40");
    // 43 is hot-desked to 41 and gets 41's summary for registration 0 only.
    set_extension(a43, "cfr", "41");
    add_reg(a43, "", "desk@43");
    // Stores one message for extension 41. The type, the new flag and the urgent mark decide
    // whether and where it is counted.
    auto message = [this](const char* type, const char* fresh, const char* urgent) {
        int m = messages.create_row(false);
        messages.set(m, str("user"), dec(a41), false, false);
        messages.set(m, str("type"), str(type), false, false);
        messages.set(m, str("new"), str(fresh), false, false);
        messages.set(m, str("urgent"), str(urgent), false, false);
        // Being recorded: a row without its file yet stays counted.
        messages.set(m, str("start"), timestamp::now().to_text(), false, false);
    };
    // These four rows must give "1/1 (1/0)": one new and one old voicemail, and in brackets one
    // new and no old urgent one. The types "rec" and "msg" are not counted, or the first number
    // would be 3.
    message("vmail", "true", "urgent");
    message("vmail", "false", "");
    message("rec", "true", "");
    message("msg", "true", "");
    int button = buttons.create_row(false);
    buttons.set(button, str("user"), dec(a41), false, false);
    buttons.set(button, str("type"), str("mwi"), false, false);
    update_vm_indicator(a41);
    EXPECT_EQ(S(get_extension_setting(a41, str("vm_indicator"))), "1/1 (1/0)");
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "mwi@40");
    EXPECT_EQ(sent[0].event, "message-summary");
    EXPECT_EQ(sent[0].body, "Messages-Waiting: yes\r\nMessage-Account: sip:41@localhost\r\nVoice-Message: 1/1 (1/0)\r\n");
    EXPECT_EQ(sent[1].call_id, "desk@43");
    // The hot-desk extension gets the body unchanged, so it names account 41 and not 43.
    EXPECT_EQ(sent[1].body, sent[0].body);
    messaging_requests.clear();
    update_vm_indicator(a41);
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_EQ(log.count("Nothing changed in the MWI state 1/1 (1/0) on user 41@localhost"), 1);
    EXPECT_EQ(notes("push_button_state"), std::vector<std::string>{"push_button_state " + S(dec(button)) + " 0"});
    // With a registration id the hot-desk extension is left alone.
    update_mwi(a41, registrations.find(str("callid"), str("mwi@40")));
    EXPECT_EQ(take_notifies().size(), 1u);
    // Message waiting switched off: the stored state stays.
    set_extension(a41, "mwi", "false");
    // Counted, this message would turn the state into 2/1, so the unchanged 1/1 shows that the
    // recount did not store anything.
    message("vmail", "true", "");
    update_vm_indicator(a41);
    EXPECT_EQ(S(get_extension_setting(a41, str("vm_indicator"))), "1/1 (1/0)");
    EXPECT_TRUE(take_notifies().empty());
}

TEST_F(event_delivery_test, feature_events_new_subscription_and_change) {
    // Two subscriptions exist, but the first send names s1, so just "fe1" may get the complete
    // state. The second one shows later that a change goes to both.
    int s1 = add_reg(a41, "as-feature-event", "fe1@40");
    add_reg(a41, "as-feature-event", "fe2@40");
    // Set through the fixture's helper, and no notify results: the list taken after the explicit
    // send holds one entry. The changes further down go through set_extension_setting(), which
    // does announce them.
    set_extension(a41, "cfb", "200");
    set_extension(a41, "cfn", "300");
    set_extension(a41, "cfn_timeout", "20");
    send_feature_event_notify(a41, true, true, true, true, s1);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "fe1@40");
    EXPECT_EQ(sent[0].event, "as-feature-event");
    const std::string prefix = "multipart/mixed;boundary=\"";
    ASSERT_EQ(sent[0].type.rfind(prefix, 0), 0u);
    // Cuts off the prefix and the closing quote. The check before it must hold first, because the
    // arithmetic relies on that prefix.
    std::string boundary = sent[0].type.substr(prefix.size(), sent[0].type.size() - prefix.size() - 1);
    EXPECT_EQ(boundary.size(), 28u);
    const std::string& b = sent[0].body;
    EXPECT_EQ(b.rfind("This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n", 0), 0u);
    // The 6 stands for the characters around the boundary in the last line: two hyphens in front,
    // two behind, and the line end.
    EXPECT_EQ(b.substr(b.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    size_t parts = 0;
    for (size_t p = b.find("Content-Type: application/x-as-feature-event+xml\r\n\r\n"); p != std::string::npos;
         p = b.find("Content-Type: application/x-as-feature-event+xml\r\n\r\n", p + 1))
        parts++;
    EXPECT_EQ(parts, 4u);
    size_t dnd = b.find("<doNotDisturbOn>false</doNotDisturbOn>");
    size_t cfa = b.find("<forwardingType>forwardImmediate</forwardingType>\r\n<forwardStatus>false</forwardStatus>"
                        "\r\n<forwardTo></forwardTo>");
    size_t cfb = b.find("<forwardingType>forwardBusy</forwardingType>\r\n<forwardStatus>true</forwardStatus>\r\n"
                        "<forwardTo>200</forwardTo>");
    // The ring count of 4 comes from the timeout of 20 seconds at five seconds per ring.
    size_t cfn = b.find("<forwardingType>forwardNoAns</forwardingType>\r\n<forwardStatus>true</forwardStatus>\r\n"
                        "<forwardTo>300</forwardTo>\r\n<ringCount>4</ringCount>");
    // These four checks end the test on failure, because the order comparisons below mean nothing
    // for a missing part: "not found" is the largest value and would pass as the last position.
    ASSERT_NE(dnd, std::string::npos);
    ASSERT_NE(cfa, std::string::npos);
    ASSERT_NE(cfb, std::string::npos);
    ASSERT_NE(cfn, std::string::npos);
    EXPECT_LT(dnd, cfa);
    EXPECT_LT(cfa, cfb);
    EXPECT_LT(cfb, cfn);
    EXPECT_NE(b.find("<device>41@localhost</device>"), std::string::npos);
    EXPECT_NE(b.find(std::string("xmlns=\"") + csta_ed3_namespace + "\""), std::string::npos);

    // One changed setting: one plain body to every subscription.
    set_extension_setting(a41, str("dnd"), str("true"));
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    for (const notify& n : sent) {
        // A single part goes out under its own type, without the multipart wrapping, and begins
        // with the XML declaration.
        EXPECT_EQ(n.type, "application/x-as-feature-event+xml");
        EXPECT_EQ(n.body, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DoNotDisturbEvent xmlns=\"") +
                              csta_ed3_namespace +
                              "\">\r\n<device>41@localhost</device>\r\n<doNotDisturbOn>true</doNotDisturbOn>\r\n"
                              "</DoNotDisturbEvent>\r\n");
    }
    // Forwarding targets are escaped; accounts that are no extension get nothing.
    set_extension_setting(a41, str("cfa"), str("<x>&"));
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find("<forwardTo>&lt;x&gt;&amp;</forwardTo>"), std::string::npos);
    // This account has a subscription and all four flags are set below, so its kind is the one
    // reason for silence. The call after it covers the opposite case: an extension with
    // subscriptions but no flag set.
    int hunt = add_account(d, "h", "hunts");
    add_reg(hunt, "as-feature-event", "fe@h");
    send_feature_event_notify(hunt, true, true, true, true, 0);
    send_feature_event_notify(a41, false, false, false, false, 0);
    EXPECT_TRUE(take_notifies().empty());
}

TEST(feature_events, ring_count_and_boundary) {
    // Seconds are divided by five and rounded to the nearest whole number: 12 gives 2, 13 gives 3,
    // and 7 gives 1. Text that is no number, an empty text and a negative value give 0.
    struct row {
        const char* timeout;
        int rings;
    } rows[] = {{"20", 4}, {"14", 3}, {"abc", 0}, {"", 0}, {"10", 2}, {"12", 2}, {"13", 3}, {"7", 1}, {"-5", 0}};
    for (const row& r : rows) EXPECT_EQ(ring_count_of(str(r.timeout)), r.rings) << r.timeout;
    // Two calls in a row must differ, so that one message's boundary is not repeated in the next.
    // The length of 28 is the one the multipart test above expects too.
    str a = make_mime_boundary(), b = make_mime_boundary();
    EXPECT_EQ(a.length(), 28);
    EXPECT_EQ(S(a.left(2)), "b-");
    EXPECT_NE(S(a), S(b));
}

}  // namespace
