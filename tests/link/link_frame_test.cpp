// The control link frame: envelope texts, the two queues and their drains,
// the readers' dispatch by message name, value reading, leg names, and that
// no password reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "cti/soap_envelope.h"
#include "link/frame_hooks.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "media/call_port_map.h"
#include "sipserver/server_lock.h"
#include "link_test_util.h"

using namespace link_test;

namespace {

std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
void record_set_dialog_state(const str& content) { calls().push_back("SetDialogState:" + content.to_string()); }
void record_start_dialog(const str& content) { calls().push_back("StartDialog:" + content.to_string()); }
void record_set_codecs(const str& content) { calls().push_back("SetCodecs:" + content.to_string()); }
void record_dialog_end(const str& content) { calls().push_back("DialogEND:" + content.to_string()); }
// A handler that appends another command while the drain runs.
void queue_more(const str& content) {
    calls().push_back("SetCodecs:" + content.to_string());
    if (content == "first") send_srv_soap(str("<sns:SetCodecs>second</sns:SetCodecs>"));
}

// Replaces a handler for one test.
class handler_guard {
public:
    handler_guard(bool srv, const char* name, link_handler h) : srv_(srv), name_(name) {
        bool ok = srv ? set_srv_soap_handler(name, h, &old_) : set_ctrl_soap_handler(name, h, &old_);
        EXPECT_TRUE(ok) << name;
    }
    ~handler_guard() {
        if (srv_)
            set_srv_soap_handler(name_, old_);
        else
            set_ctrl_soap_handler(name_, old_);
    }

private:
    bool srv_;
    const char* name_;
    link_handler old_ = nullptr;
};

class LinkFrame : public ::testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock();
        calls().clear();
        clear_queues();
    }
    void TearDown() override {
        clear_queues();
        srv_run_mutex.unlock();
    }
};

}  // namespace

TEST_F(LinkFrame, EnvelopesAreWrittenExactly) {
    const std::string start =
        "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"http://tolvard.org/pbx\">";
    EXPECT_EQ(S(soap_envelope(str("<sns:Reset></sns:Reset>"))),
              start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n");
    // The call-control half writes the pair also around an empty body, the
    // server half the empty element.
    EXPECT_EQ(S(soap_envelope(str())), start + "<env:Body></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(S(make_ctrl_envelope(str())), start + "<env:Body/></env:Envelope>\r\n");
    EXPECT_EQ(S(make_ctrl_envelope(str("<sns:X/>"))), start + "<env:Body><sns:X/></env:Body></env:Envelope>\r\n");

    srv_reset();
    send_ctrl_soap(str());
    std::vector<std::string> commands = take_srv_queue();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n");
    std::vector<std::string> events = take_ctrl_queue();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], start + "<env:Body/></env:Envelope>\r\n");
}

TEST_F(LinkFrame, QueueingSchedulesOneDrainPerDirection) {
    send_srv_soap(str("<sns:Reset></sns:Reset>"));
    send_srv_soap(str("<sns:Reset></sns:Reset>"));
    EXPECT_EQ(count_srv_queue(), 2);
    EXPECT_TRUE(srv_soap_timeout.is_running());
    EXPECT_EQ(srv_soap_timeout.remaining_ms(), 0);
    send_ctrl_soap(str("<sns:RegisterExpires><Call-ID>a</Call-ID></sns:RegisterExpires>"));
    EXPECT_TRUE(ctrl_soap_timeout.is_running());
}

TEST_F(LinkFrame, DrainRunsCommandsInOrderAndPausesAfterStartDialog) {
    handler_guard a(true, "SetDialogState", record_set_dialog_state);
    handler_guard b(true, "StartDialog", record_start_dialog);
    handler_guard c(true, "SetCodecs", record_set_codecs);
    send_srv_soap(str("<sns:SetDialogState>1</sns:SetDialogState><sns:StartDialog>2</sns:StartDialog>"));
    send_srv_soap(str("<sns:SetCodecs>3</sns:SetCodecs>"));
    auto begin = std::chrono::steady_clock::now();
    pbxsrv_soap();
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetDialogState:1", "StartDialog:2", "SetCodecs:3"}));
    EXPECT_EQ(count_srv_queue(), 0);
    // At least the one pause after the envelope that started a dialog.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), 5000);

    EXPECT_TRUE(dispatch_srv_soap(soap_envelope(str("<sns:StartDialog>x</sns:StartDialog>"))));
    EXPECT_FALSE(dispatch_srv_soap(soap_envelope(str("<sns:SetCodecs>x</sns:SetCodecs>"))));
}

TEST_F(LinkFrame, CommandsAppendedDuringTheDrainAreHandledBySameRun) {
    handler_guard c(true, "SetCodecs", queue_more);
    send_srv_soap(str("<sns:SetCodecs>first</sns:SetCodecs>"));
    pbxsrv_soap();
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetCodecs:first", "SetCodecs:second"}));
    EXPECT_EQ(count_srv_queue(), 0);
    pbxsrv_soap();   // the extra start finds the queue empty
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(LinkFrame, EventBacklogCountsFromWhenTheQueueLastRanEmpty) {
    rtimestamp t0 = rtimestamp::now();
    EXPECT_EQ(ctrl_queue_backlog_ms(t0), 0);
    send_ctrl_soap(str("<pns:A/>"));
    rtimestamp filled = rtimestamp::now();
    send_ctrl_soap(str("<pns:B/>"));
    // More events do not move the start; the worker taking one while
    // others wait does not either; an empty queue means caught up.
    int behind = ctrl_queue_backlog_ms(filled + rtimestamp::from_ms(800));
    EXPECT_GE(behind, 800);
    EXPECT_LE(behind, 800 + (int)filled.ms_since(t0));
    {
        mutex_holder h(ctrl_queue_mutex);
        ctrl_queue.pop_front();
    }
    EXPECT_GE(ctrl_queue_backlog_ms(filled + rtimestamp::from_ms(900)), 900);
    {
        mutex_holder h(ctrl_queue_mutex);
        ctrl_queue.pop_front();
    }
    EXPECT_EQ(ctrl_queue_backlog_ms(filled + rtimestamp::from_ms(1000)), 0);
    // Filled again: counted from the new start.
    send_ctrl_soap(str("<pns:C/>"));
    EXPECT_LT(ctrl_queue_backlog_ms(rtimestamp::now()), 400);
}

TEST_F(LinkFrame, CommandBacklogCountsFromWhenTheQueueLastRanEmpty) {
    rtimestamp t0 = rtimestamp::now();
    EXPECT_EQ(srv_queue_backlog_ms(t0), 0);
    send_srv_soap(str("<sns:SetCodecs>a</sns:SetCodecs>"));
    rtimestamp filled = rtimestamp::now();
    send_srv_soap(str("<sns:SetCodecs>b</sns:SetCodecs>"));
    int behind = srv_queue_backlog_ms(filled + rtimestamp::from_ms(700));
    EXPECT_GE(behind, 700);
    EXPECT_LE(behind, 700 + (int)filled.ms_since(t0));
    // The events' queue is not the commands' one.
    EXPECT_EQ(ctrl_queue_backlog_ms(filled + rtimestamp::from_ms(700)), 0);
    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    EXPECT_EQ(srv_queue_backlog_ms(filled + rtimestamp::from_ms(800)), 0);
    send_srv_soap(str("<sns:SetCodecs>c</sns:SetCodecs>"));
    EXPECT_LT(srv_queue_backlog_ms(rtimestamp::now()), 400);
}

TEST_F(LinkFrame, ReadersIgnorePrefixesAndHeaders) {
    handler_guard c(true, "SetCodecs", record_set_codecs);
    handler_guard e(false, "DialogEND", record_dialog_end);
    const char* variants[] = {
        "<env:Envelope><env:Body><sns:SetCodecs>v</sns:SetCodecs></env:Body></env:Envelope>",
        ("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"x\"><s:Header><a>1</a></s:Header>"
         "<s:Body><p:SetCodecs>v</p:SetCodecs></s:Body></s:Envelope>"),
        "<Envelope><Body><SetCodecs>v</SetCodecs></Body></Envelope>",
        // Two bodies, both handled in document order.
        "<Envelope><Body><SetCodecs>v</SetCodecs></Body><Body><SetCodecs>w</SetCodecs></Body></Envelope>",
    };
    for (const char* v : variants) dispatch_srv_soap(str(v));
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetCodecs:v", "SetCodecs:v", "SetCodecs:v", "SetCodecs:v",
                                                 "SetCodecs:w"}));
    calls().clear();
    dispatch_ctrl_soap(str("<x:Envelope><x:Body><y:DialogEND><Call-ID>4</Call-ID></y:DialogEND></x:Body></x:Envelope>"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"DialogEND:<Call-ID>4</Call-ID>"}));
}

TEST_F(LinkFrame, UnknownAndMisspelledNamesAreDropped) {
    handler_guard c(true, "SetCodecs", record_set_codecs);
    log_capture log;
    EXPECT_FALSE(dispatch_srv_soap(soap_envelope(str("<sns:setcodecs>x</sns:setcodecs><sns:Nope/>"))));
    EXPECT_FALSE(dispatch_srv_soap(soap_envelope(str("<sns:FailoverRequest>x</sns:FailoverRequest>"))));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(dispatch_srv_soap(str()));
    // Only the trace of each received command, no message about them.
    for (const std::string& line : log.lines()) EXPECT_EQ(line, "SOAP: Command");
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(LinkFrame, UnrecognizedRootIsLogged) {
    log_capture log;
    EXPECT_FALSE(dispatch_srv_soap(str("<Letter><Body><SetCodecs>x</SetCodecs></Body></Letter>")));
    ASSERT_EQ(log.count("SOAP: Unrecognized type, expect envelope"), 1);
    EXPECT_EQ(log.context_of("SOAP: Unrecognized type, expect envelope"),
              "<Letter><Body><SetCodecs>x</SetCodecs></Body></Letter>");
    dispatch_ctrl_soap(str("<ns:Letter/>"));
    EXPECT_EQ(log.count("SOAP: Unrecognized type ns:Letter, expect envelope"), 1);
    dispatch_ctrl_soap(str());
    EXPECT_EQ(log.count("SOAP: Unrecognized type , expect envelope"), 1);
}

// Unterminated elements, stray markup and truncated envelopes end the
// reading quietly; nothing is read past the text.
TEST_F(LinkFrame, MalformedEnvelopesNeverStopTheReader) {
    handler_guard c(true, "SetCodecs", record_set_codecs);
    const char* inputs[] = {
        "<env:Envelope><env:Body><sns:SetCodecs>x",
        "<env:Envelope><env:Body><sns:SetCodecs>x</sns:SetCodecs>",
        "<env:Envelope><env:Body><<<>>></env:Body></env:Envelope>",
        "<env:Envelope><env:Body><sns:SetCodecs a=\"1>x</sns:SetCodecs></env:Body></env:Envelope>",
        "<env:Envelope>",
        "<",
        ">",
        "<!-- <env:Envelope>",
        "<env:Envelope><env:Body/></env:Envelope>",
    };
    for (const char* text : inputs) dispatch_srv_soap(str(text));
    for (const char* text : inputs) dispatch_ctrl_soap(str(text));
    SUCCEED();
}

TEST_F(LinkFrame, ValuesAreReadDecodedLastOneWinning) {
    str a("default"), b("kept"), c;
    read_link_values(str("<x:A>1</x:A><A>&lt;2&amp;&gt;</A><Other>o</Other><C/>"),
                     {{"A", &a}, {"B", &b}, {"C", &c}});
    EXPECT_EQ(S(a), "<2&>");
    EXPECT_EQ(S(b), "kept");
    EXPECT_EQ(S(c), "");
    str lower;
    read_link_values(str("<a>x</a>"), {{"A", &lower}});
    EXPECT_EQ(S(lower), "");
}

TEST(LinkNames, StripPrefix) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"sns:SetCodecs", "SetCodecs"}, {"Body", "Body"}, {"a::b", "b"}, {"::x:y", "y"},
                 {":x", ":x"}, {"", ""}, {"a:b:c", "b"}};
    for (auto& c : cases) EXPECT_EQ(S(strip_xml_prefix(str(c.in))), c.out) << c.in;
}

TEST_F(LinkFrame, CallIdNamesALeg) {
    call_port_map.clear();
    call_port_map.emplace(str("abc@host"), 17);
    struct {
        const char* text;
        int leg;
    } cases[] = {{"7", 7}, {" 12 ", 12}, {"-1", -1}, {"600", 600}, {"abc@host", 17}, {"other@host", -1},
                 {"", -1}};
    for (auto& c : cases) EXPECT_EQ(find_call_port(str(c.text)), c.leg) << c.text;
    call_port_map.clear();
}

TEST_F(LinkFrame, PasswordsNeverReachTheLog) {
    log_capture log;
    srv_set_register_policy(true, str("c1"), str(), str("localhost"), str("40"), str("s3cr<et"), str());
    srv_set_password(str("c1"), str("n3w-secret"));
    srv_send_password(str("7"), str("40"), str("publish-secret"));
    std::vector<std::string> commands = take_srv_queue();
    ASSERT_EQ(commands.size(), 3u);
    for (const std::string& e : commands) {
        dispatch_srv_soap(B(e));
        // An envelope with a broken root is logged whole; the password
        // still stays out.
        dispatch_srv_soap(B("<Broken>" + e));
    }
    EXPECT_TRUE(log.contains("SOAP: Command"));
    EXPECT_TRUE(log.contains("SOAP: Unrecognized type, expect envelope"));
    for (const char* secret : {"s3cr", "n3w-secret", "publish-secret"}) EXPECT_FALSE(log.anywhere(secret)) << secret;
}

TEST(LinkMask, HidesEveryPasswordElement) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<Password>abc</Password>", "<Password>****</Password>"},
        {"<a:password>x&amp;y</a:password><User>u</User>", "<a:password>****</a:password><User>u</User>"},
        {"<Password></Password>", "<Password></Password>"},
        {"<Password/>tail", "<Password/>tail"},
        {"<Password>unterminated", "<Password>****"},
        {"<Password", "<Password"},
        {"<Passwords>x</Passwords>", "<Passwords>x</Passwords>"},
        {"no markup", "no markup"},
    };
    for (auto& c : cases) EXPECT_EQ(S(mask_link_secrets(str(c.in))), c.out) << c.in;
}
