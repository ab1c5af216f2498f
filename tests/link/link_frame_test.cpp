// The control link frame: envelope texts, the two queues and their drains,
// the readers' dispatch by message name, value reading, and that
// no password reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/soap_envelope.h"
#include "link/media_topology_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "core/server_lock.h"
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
    // Due at once (a slow machine may already be a millisecond past it).
    EXPECT_LE(srv_soap_timeout.remaining_ms(), 0);
    send_ctrl_soap(str("<sns:RegisterExpires><Call-ID>a</Call-ID></sns:RegisterExpires>"));
    EXPECT_TRUE(ctrl_soap_timeout.is_running());
}

TEST_F(LinkFrame, DrainRunsCommandsInOrderAndKnowsWhichStartedADialog) {
    handler_guard a(true, "SetDialogState", record_set_dialog_state);
    handler_guard b(true, "StartDialog", record_start_dialog);
    handler_guard c(true, "SetCodecs", record_set_codecs);
    send_srv_soap(str("<sns:SetDialogState>1</sns:SetDialogState><sns:StartDialog>2</sns:StartDialog>"));
    send_srv_soap(str("<sns:SetCodecs>3</sns:SetCodecs>"));
    pbxsrv_soap();
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetDialogState:1", "StartDialog:2", "SetCodecs:3"}));
    EXPECT_EQ(count_srv_queue(), 0);

    EXPECT_TRUE(dispatch_srv_soap(soap_envelope(str("<sns:StartDialog>x</sns:StartDialog>"))));
    EXPECT_FALSE(dispatch_srv_soap(soap_envelope(str("<sns:SetCodecs>x</sns:SetCodecs>"))));
}

namespace {

// srv_run_mutex really taken for one test (the programs bypass the locks
// unless a test asks), held by the test thread as the drain's worker holds
// it; the flag is put back afterwards.
class real_server_lock {
public:
    real_server_lock() : saved_(lock_bypass) {
        lock_bypass = false;
        srv_run_mutex.lock();
    }
    ~real_server_lock() {
        srv_run_mutex.unlock();
        lock_bypass = saved_;
    }

private:
    bool saved_;
};

// A SIP thread that comes back from the network while the drain runs the
// first command of a burst: it takes the lock the way the SIP threads do.
std::thread sip_thread;
void command_that_wakes_a_sip_thread(const str& content) {
    calls().push_back(content.to_string());
    if (content != "1") return;
    sip_thread = std::thread([] {
        srv_run_turns.lock();
        calls().push_back("SIP thread");
        srv_run_mutex.unlock();
    });
    // Back only once the thread waits for the lock (bounded).
    for (int i = 0; i < 5000 && srv_run_turns.waiting() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// A SIP thread that wants srv_run_mutex gets it between two commands: right
// after a dialog start, else after a full hold of commands; the drain waits
// for it once and then goes on.
TEST_F(LinkFrame, ASipThreadWaitingForTheLockGetsItBeforeTheNextCommand) {
    struct turn_case {
        const char* command;
        int commands;
        int turn_after;
    };
    // The order is what is checked here, not how soon a woken thread runs:
    // a loaded machine may take longer than the drain's 5 ms to run it.
    struct bound_guard {
        int old = sip_turn_bound_us;
        bound_guard() { sip_turn_bound_us = 10 * 1000 * 1000; }
        ~bound_guard() { sip_turn_bound_us = old; }
    } bound;
    for (const turn_case& t : {turn_case{"StartDialog", 3, 1}, turn_case{"SetCodecs", 17, 16}}) {
        SCOPED_TRACE(t.command);
        calls().clear();
        handler_guard h(true, t.command, command_that_wakes_a_sip_thread);
        std::vector<std::string> expected;
        for (int i = 1; i <= t.commands; i++) {
            send_srv_soap(str::format("<sns:%S>%d</sns:%S>", t.command, i, t.command));
            expected.push_back(std::to_string(i));
            if (i == t.turn_after) expected.push_back("SIP thread");
        }
        unsigned given = srv_run_turns.turns_given();
        unsigned timed_out = srv_run_turns.turns_timed_out();
        {
            real_server_lock lock;
            pbxsrv_soap();
        }
        ASSERT_TRUE(sip_thread.joinable());
        sip_thread.join();
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(srv_run_turns.turns_given() - given, 1u);
        EXPECT_EQ(srv_run_turns.turns_timed_out() - timed_out, 0u);
    }
}

// With no SIP thread waiting, a burst of dialog starts runs without a
// single pause (before, each one cost 5 ms).
TEST_F(LinkFrame, DialogStartsWithNobodyWaitingDrainWithoutAPause) {
    handler_guard b(true, "StartDialog", record_start_dialog);
    const int starts = 50;
    for (int i = 0; i < starts; i++) send_srv_soap(str("<sns:StartDialog>s</sns:StartDialog>"));
    unsigned given = srv_run_turns.turns_given();
    {
        real_server_lock lock;
        pbxsrv_soap();
        EXPECT_TRUE(srv_run_mutex.held_by_this_thread());
        EXPECT_EQ(srv_run_mutex.entry_count(), 1);
    }
    EXPECT_EQ(calls().size(), (size_t)starts);
    EXPECT_EQ(srv_run_turns.turns_given() - given, 0u);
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

// The backlog is the age of the oldest event the worker has not finished,
// wherever it waits: in the batch of the thread that made it, in the
// queue, or in the worker's hand after a take emptied the queue.
TEST_F(LinkFrame, EventBacklogIsTheAgeOfTheOldestUnfinishedEvent) {
    rtimestamp t0 = rtimestamp::now();
    EXPECT_EQ(ctrl_queue_backlog_ms(t0 + rtimestamp::from_seconds(5)), 0);

    begin_ctrl_batch();
    send_ctrl_soap(str("<pns:A/>"));
    // Measured from after the send: on a loaded machine the send itself
    // may take milliseconds.
    const rtimestamp sent = rtimestamp::now();
    EXPECT_GE(ctrl_queue_backlog_ms(sent + rtimestamp::from_ms(600)), 599);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    send_ctrl_soap(str("<pns:B/>"));
    end_ctrl_batch();

    rtimestamp later = rtimestamp::now();
    const int age_a = ctrl_queue_backlog_ms(later);
    EXPECT_GE(age_a, 40);
    EXPECT_LE(age_a, (int)later.ms_since(t0) + 1);
    str e;
    ASSERT_TRUE(take_ctrl_soap(e));
    EXPECT_NE(S(e).find("<pns:A/>"), std::string::npos);
    EXPECT_EQ(ctrl_queue_backlog_ms(later), age_a);   // A in hand
    ASSERT_TRUE(take_ctrl_soap(e));
    EXPECT_NE(S(e).find("<pns:B/>"), std::string::npos);
    // The queue is empty, B is still being handled: counted from B, which
    // was queued 40 ms after A.
    EXPECT_EQ(get_ctrl_queue_size(), 0);
    EXPECT_LE(ctrl_queue_backlog_ms(later), age_a - 39);
    EXPECT_GE(ctrl_queue_backlog_ms(later + rtimestamp::from_ms(800)), 800);
    // Finished: caught up, whatever the time.
    EXPECT_FALSE(take_ctrl_soap(e));
    EXPECT_EQ(ctrl_queue_backlog_ms(later + rtimestamp::from_seconds(5)), 0);
}

namespace {
std::vector<int> backlog_seen_by_handler;
rtimestamp handler_clock;
void record_command_backlog(const str&) {
    backlog_seen_by_handler.push_back(srv_queue_backlog_ms(handler_clock));
}
}  // namespace

// The commands the same way: the one the drain is handling counts, though
// the queue is empty by then; a drained queue reads 0.
TEST_F(LinkFrame, CommandBacklogCountsTheCommandInHand) {
    handler_guard c(true, "SetCodecs", record_command_backlog);
    backlog_seen_by_handler.clear();
    rtimestamp t0 = rtimestamp::now();
    EXPECT_EQ(srv_queue_backlog_ms(t0 + rtimestamp::from_seconds(5)), 0);
    begin_srv_batch();
    send_srv_soap(str("<sns:SetCodecs>1</sns:SetCodecs>"));
    // The command is stamped a little after t0: a sanitizer build on a
    // loaded machine may take some milliseconds to get there, not 100.
    EXPECT_GE(srv_queue_backlog_ms(t0 + rtimestamp::from_ms(700)), 600);   // held in this thread's batch
    end_srv_batch();
    handler_clock = t0 + rtimestamp::from_ms(800);
    pbxsrv_soap();
    ASSERT_EQ(backlog_seen_by_handler.size(), 1u);
    EXPECT_GE(backlog_seen_by_handler[0], 700);
    EXPECT_LE(backlog_seen_by_handler[0], 800);
    EXPECT_EQ(count_srv_queue(), 0);
    EXPECT_EQ(srv_queue_backlog_ms(handler_clock + rtimestamp::from_seconds(5)), 0);
    // The event direction is a measure of its own.
    EXPECT_EQ(ctrl_queue_backlog_ms(handler_clock), 0);
}

namespace {
std::atomic<int> slow_events_handled{0};
void slow_event(const str&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    slow_events_handled++;
}
}  // namespace

// A slow worker behind a writer that hands its events over in batches: the
// worker empties the queue at every batch it takes, and still the measure
// rises with the time its events wait; once it has caught up and the
// queue is idle the measure reads 0.
TEST_F(LinkFrame, EventBacklogRisesBehindASlowWorkerFedInBatches) {
    handler_guard h(false, "DialogEND", slow_event);
    srv_run_mutex.unlock();
    bool saved_bypass = lock_bypass;
    lock_bypass = false;
    slow_events_handled = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> empty_takes{0};
    // The worker: drains whatever is queued, one event at a time, and
    // counts how often it found the queue empty between batches.
    std::thread worker([&] {
        str e;
        while (!stop) {
            if (take_ctrl_soap(e)) {
                dispatch_ctrl_soap(e);
            } else {
                empty_takes++;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        while (take_ctrl_soap(e)) dispatch_ctrl_soap(e);
    });
    // Batches of 10 events every 20 ms (500 a second) against a worker
    // that handles 200 a second at most: the wait grows with every batch.
    const int batches = 20;
    int highest = 0;
    for (int b = 0; b < batches; b++) {
        {
            ctrl_batch_scope batch;
            for (int i = 0; i < 10; i++) send_ctrl_soap(str("<pns:DialogEND>x</pns:DialogEND>"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        highest = std::max(highest, ctrl_queue_backlog_ms(rtimestamp::now()));
    }
    // The worker's own pace bounds the rise from below: 200 events at 5 ms
    // or more each (1 s) against about 400 ms of writing; a slow machine
    // stretches both.
    EXPECT_GE(highest, 150);
    for (int i = 0; i < 500 && slow_events_handled < batches * 10; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slow_events_handled.load(), batches * 10);
    // Idle: once the worker has looked at the empty queue again.
    int idle_before = empty_takes;
    for (int i = 0; i < 500 && empty_takes <= idle_before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ctrl_queue_backlog_ms(rtimestamp::now() + rtimestamp::from_seconds(5)), 0);
    stop = true;
    worker.join();
    lock_bypass = saved_bypass;
    srv_run_mutex.lock();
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

namespace {

// One direction of the link as a batch sees it.
struct link_direction {
    const char* name;
    void (*begin)();
    void (*end)();
    void (*send)(const str&);
    int (*held)();
    unsigned (*wakeups)();
    std::vector<std::string> (*take)();
    timeout* drain;
};

const link_direction directions[] = {
    {"events", begin_ctrl_batch, end_ctrl_batch, send_ctrl_soap, held_ctrl_batch, ctrl_drain_wakeups,
     take_ctrl_queue, &ctrl_soap_timeout},
    {"commands", begin_srv_batch, end_srv_batch, send_srv_soap, held_srv_batch, srv_drain_wakeups,
     take_srv_queue, &srv_soap_timeout},
};

std::string numbered(const char* prefix, int n) { return "<sns:SetCodecs>" + std::string(prefix) + std::to_string(n) + "</sns:SetCodecs>"; }

// The order of the bodies of one prefix in a list of envelopes.
std::vector<int> numbers_of(const std::vector<std::string>& envelopes, const std::string& prefix) {
    std::vector<int> out;
    const std::string open = "<sns:SetCodecs>" + prefix;
    for (const std::string& e : envelopes) {
        size_t at = e.find(open);
        if (at != std::string::npos) out.push_back(std::stoi(e.substr(at + open.size())));
    }
    return out;
}

std::vector<int> one_to(int n) {
    std::vector<int> out;
    for (int i = 1; i <= n; i++) out.push_back(i);
    return out;
}

}  // namespace

TEST_F(LinkFrame, ABatchHandsOverInOrderWithOneWakeUp) {
    for (const link_direction& d : directions) {
        SCOPED_TRACE(d.name);
        d.drain->cancel();
        unsigned before = d.wakeups();
        d.begin();
        d.send(B(numbered("a", 1)));
        d.begin();   // nested: only the outermost end hands over
        d.send(B(numbered("a", 2)));
        d.end();
        d.send(B(numbered("a", 3)));
        EXPECT_EQ(d.held(), 3);
        EXPECT_TRUE(d.take().empty());
        EXPECT_FALSE(d.drain->is_running());
        EXPECT_EQ(d.wakeups(), before);
        d.end();
        EXPECT_EQ(d.held(), 0);
        EXPECT_EQ(d.wakeups(), before + 1);
        EXPECT_TRUE(d.drain->is_running());

        // A drain already due takes a later batch without a second wake-up;
        // an empty batch and an unmatched end hand over nothing.
        d.begin();
        for (int i = 4; i <= 6; i++) d.send(B(numbered("a", i)));
        d.end();
        d.begin();
        d.end();
        d.end();
        EXPECT_EQ(d.wakeups(), before + 1);
        EXPECT_EQ(numbers_of(d.take(), "a"), one_to(6));

        // Outside a batch every message is handed over at once.
        d.send(B(numbered("a", 7)));
        EXPECT_EQ(d.held(), 0);
        EXPECT_EQ(d.take().size(), 1u);
        EXPECT_EQ(d.wakeups(), before + 2);
    }
}

// A long batch goes over in parts of envelopes_per_hand_over as it grows,
// so that the other worker can start; the order holds, and a part that
// finds the queue still full wakes nobody.
TEST_F(LinkFrame, ALongBatchIsHandedOverInPartsInOrder) {
    const int count = 2 * envelopes_per_hand_over + envelopes_per_hand_over / 2;
    for (const link_direction& d : directions) {
        SCOPED_TRACE(d.name);
        d.take();
        d.drain->cancel();
        unsigned before = d.wakeups();
        d.begin();
        for (int i = 1; i <= count; i++) {
            d.send(B(numbered("p", i)));
            EXPECT_LT(d.held(), envelopes_per_hand_over);
        }
        EXPECT_EQ(d.held(), count % envelopes_per_hand_over);
        EXPECT_EQ(d.wakeups(), before + 1);
        d.end();
        EXPECT_EQ(d.wakeups(), before + 1);
        EXPECT_EQ(numbers_of(d.take(), "p"), one_to(count));
    }
}

TEST_F(LinkFrame, BatchesOfOneThreadLoseNothingBesideAnotherWriter) {
    srv_run_mutex.unlock();
    // Two threads: the locks must lock.
    bool saved_bypass = lock_bypass;
    lock_bypass = false;
    const int count = 2000;
    std::thread other([] {
        for (int i = 1; i <= count; i++) send_ctrl_soap(B(numbered("b", i)));
    });
    for (int i = 1; i <= count;) {
        ctrl_batch_scope batch;
        for (int k = 0; k < 7 && i <= count; k++, i++) send_ctrl_soap(B(numbered("a", i)));
    }
    other.join();
    lock_bypass = saved_bypass;
    srv_run_mutex.lock();
    std::vector<std::string> events = take_ctrl_queue();
    EXPECT_EQ(events.size(), 2u * count);
    EXPECT_EQ(numbers_of(events, "a"), one_to(count));
    EXPECT_EQ(numbers_of(events, "b"), one_to(count));
}

namespace {
void answer_with_command(const str& content) {
    calls().push_back("DialogEND:" + content.to_string());
    send_srv_soap(B("<sns:SetCodecs>c" + content.to_string() + "</sns:SetCodecs>"));
}
}  // namespace

TEST_F(LinkFrame, TheEventDrainHandsItsCommandsOverInBatches) {
    handler_guard h(false, "DialogEND", answer_with_command);
    struct {
        int events;
        unsigned wakeups;   // of the server half's worker: the queue stays undrained here
    } cases[] = {{1, 1}, {64, 1}, {200, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.events);
        clear_queues();
        calls().clear();
        for (int i = 1; i <= c.events; i++)
            send_ctrl_soap(B("<pns:DialogEND>" + std::to_string(i) + "</pns:DialogEND>"));
        unsigned before = srv_drain_wakeups();
        tolvard_soap();
        EXPECT_EQ(calls().size(), (size_t)c.events);
        EXPECT_EQ(numbers_of(take_srv_queue(), "c"), one_to(c.events));
        EXPECT_EQ(srv_drain_wakeups() - before, c.wakeups);
        EXPECT_EQ(held_srv_batch(), 0);
    }
}

namespace {
void record_set_register_policy(const str& content) { calls().push_back("SetRegisterPolicy:" + content.to_string()); }
}  // namespace

// A flood of strangers' REGISTERs makes a register policy each: they wait
// in their own queue, behind every other command, do not count as the
// commands' backlog (which refuses new calls), and the oldest go beyond the
// bound.
TEST_F(LinkFrame, RegisterPoliciesWaitBehindTheOtherCommandsWithinTheirBound) {
    handler_guard a(true, "SetRegisterPolicy", record_set_register_policy);
    handler_guard b(true, "SetCodecs", record_set_codecs);
    calls().clear();
    send_srv_policy_soap(str("<sns:SetRegisterPolicy>p1</sns:SetRegisterPolicy>"));
    EXPECT_TRUE(srv_soap_timeout.is_running());
    send_srv_policy_soap(str("<sns:SetRegisterPolicy>p2</sns:SetRegisterPolicy>"));
    send_srv_soap(str("<sns:SetCodecs>c1</sns:SetCodecs>"));
    EXPECT_EQ(count_srv_queue(), 3);
    EXPECT_EQ(srv_queue_backlog_ms(rtimestamp::now() + rtimestamp::from_seconds(5)) >= 5000, true);
    pbxsrv_soap();
    EXPECT_EQ(calls(), (std::vector<std::string>{"SetCodecs:c1", "SetRegisterPolicy:p1", "SetRegisterPolicy:p2"}));
    EXPECT_EQ(count_srv_queue(), 0);

    // Policies alone are no backlog of the commands.
    send_srv_policy_soap(str("<sns:SetRegisterPolicy>q</sns:SetRegisterPolicy>"));
    EXPECT_EQ(srv_queue_backlog_ms(rtimestamp::now() + rtimestamp::from_seconds(5)), 0);
    for (size_t i = 0; i < srv_policy_queue_bound; i++)
        send_srv_policy_soap(str::format("<sns:SetRegisterPolicy>%d</sns:SetRegisterPolicy>", (int)i));
    EXPECT_EQ(count_srv_queue(), (int)srv_policy_queue_bound);
    calls().clear();
    pbxsrv_soap();
    ASSERT_EQ(calls().size(), srv_policy_queue_bound);
    EXPECT_EQ(calls().front(), "SetRegisterPolicy:0");   // "q", the oldest, went
}

// Events nothing waits for, made one by one by timers, share the call-control
// worker's wake-ups; an event in a hurry behind them is not held up.
TEST_F(LinkFrame, LazyEventsWaitForTheDrainUnlessAnotherEventComes) {
    send_ctrl_soap_lazy(str("<sns:RegisterExpires><Call-ID>a</Call-ID></sns:RegisterExpires>"));
    ASSERT_TRUE(ctrl_soap_timeout.is_running());
    EXPECT_GT(ctrl_soap_timeout.remaining_ms(), 0);
    EXPECT_LE(ctrl_soap_timeout.remaining_ms(), lazy_event_delay_ms);
    unsigned wakeups = ctrl_drain_wakeups();
    send_ctrl_soap_lazy(str("<sns:RegisterExpires><Call-ID>b</Call-ID></sns:RegisterExpires>"));
    EXPECT_EQ(ctrl_drain_wakeups(), wakeups);   // joins the first
    send_ctrl_soap(str("<sns:RRU><Call-ID>c</Call-ID></sns:RRU>"));
    EXPECT_LE(ctrl_soap_timeout.remaining_ms(), 0);   // due now
    std::vector<std::string> events = take_ctrl_queue();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[0].find("<Call-ID>a</Call-ID>"), std::string::npos);
    EXPECT_NE(events[1].find("<Call-ID>b</Call-ID>"), std::string::npos);
    EXPECT_NE(events[2].find("RRU"), std::string::npos);

    // Inside a batch it goes with the batch.
    begin_ctrl_batch();
    send_ctrl_soap_lazy(str("<sns:RegisterExpires><Call-ID>d</Call-ID></sns:RegisterExpires>"));
    EXPECT_EQ(held_ctrl_batch(), 1);
    end_ctrl_batch();
    EXPECT_EQ(take_ctrl_queue().size(), 1u);
}
