// The e-mail thread's delivery attempt against a scripted SMTP server on
// loopback: outcomes and what becomes of the spool file, the counters, the
// voicemail attachment and damaged spool files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "config/lookup.h"
#include "core/file.h"
#include "core/text.h"
#include "messaging/account_notices.h"
#include "messaging/email_client.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"
#include "../common/table_support.h"

namespace {

// Answers connections (one unless told): the greeting, then a reply per
// command (by its first word; "CLOSE" closes instead, "SILENT" says nothing, "TLSALERT" sends a
// TLS 1.0 handshake_failure alert record and closes), collecting the DATA
// text. Bound at once; with listen_now false it refuses connections until
// start() (a server that is down, then back on the same port).
class scripted_server {
public:
    // Sets the script and binds the socket, but leaves accepting to a thread. sin_port stays 0, so
    // the system picks a free port and getsockname reads it back; tests running side by side do
    // not need to agree on a number. A verb missing from replies gets the standard answer of
    // reply().
    explicit scripted_server(std::map<std::string, std::string> replies, int connections = 1,
                             bool listen_now = true)
        : replies_(std::move(replies)), connections_(connections) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        // thread_ holds a joinable thread in either case, if need be one that does nothing,
        // because data() and the destructor join without asking.
        if (listen_now) start();
        else thread_ = std::thread([] {});
    }
    void start() {
        // The placeholder thread has to be joined before thread_ is assigned again: assigning to a
        // joinable std::thread ends the program.
        if (thread_.joinable()) thread_.join();
        listen(fd_, 4);
        thread_ = std::thread([this] {
            for (int i = 0; i < connections_; i++) serve();
        });
    }
    std::vector<std::string> all_data() {
        data();
        return all_data_;
    }
    ~scripted_server() {
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string data() {
        // Waits for the server to finish, since data_ is written by its thread without a lock. The
        // empty thread put in its place keeps later joins valid, so data() can be called again.
        thread_.join();
        thread_ = std::thread([] {});
        return data_;
    }
    // Does not wait by itself: call data() first, or the server thread may still be writing.
    std::string commands() const { return commands_; }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        // The ten-second limit ends the thread when no client comes; otherwise the join in data()
        // would hang.
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (!say(c, reply("GREETING", "220 test ready"))) {
            close(c);
            return;
        }
        std::string buffer;
        bool in_data = false;
        char chunk[4096];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 10000) <= 0) break;
            ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, n);
            bool closed = false;
            // Works off whatever is complete in the buffer. One recv may bring part of a command
            // or several at once, so an incomplete rest stays in the buffer for the next recv.
            for (;;) {
                if (in_data) {
                    size_t end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    // The stored text keeps the line end before the closing dot. For a buffer of
                    // x, CR LF, dot, CR LF the match is at 1: three characters are kept and six
                    // erased. Stuffed dots stay as sent, which the dot-stuffing test relies on.
                    data_ = buffer.substr(0, end + 2);
                    all_data_.push_back(data_);
                    buffer.erase(0, end + 5);
                    in_data = false;
                    if (!say(c, reply("END", "250 queued"))) closed = true;
                    continue;
                }
                size_t end = buffer.find("\r\n");
                if (end == std::string::npos) break;
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                commands_ += line + "\n";
                // The verb ends at the first blank or colon, so "MAIL FROM:" gives MAIL; a command
                // without either, such as DATA, is taken whole.
                std::string verb = line.substr(0, line.find_first_of(" :"));
                std::string r = reply(verb, "250 ok");
                // Message text follows only after a 3xx answer; after a scripted refusal of DATA
                // the next lines would still be read as commands.
                if (verb == "DATA" && r[0] == '3') in_data = true;
                if (!say(c, r)) closed = true;
                if (verb == "QUIT") closed = true;
                if (closed) break;
            }
            if (closed) break;
        }
        close(c);
    }
    // The script comes first, then the fixed answers for DATA and QUIT, then the fallback of the
    // caller. GREETING and END are not commands from the client but the names for the opening line
    // and for the answer after the message text.
    std::string reply(const std::string& verb, const char* fallback) {
        auto it = replies_.find(verb);
        if (it != replies_.end()) return it->second;
        if (verb == "DATA") return "354 go ahead";
        if (verb == "QUIT") return "221 bye";
        return fallback;
    }
    // Sends one answer and returns whether the connection stays open. CLOSE and TLSALERT return
    // false; SILENT sends nothing but keeps it open, so that the client runs into its time-out.
    bool say(int c, const std::string& r) {
        if (r == "CLOSE") return false;
        if (r == "SILENT") return true;
        if (r == "TLSALERT") {
            static const char alert[] = {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x28};
            send(c, alert, sizeof alert, MSG_NOSIGNAL);
            return false;
        }
        std::string line = r + "\r\n";
        send(c, line.data(), line.size(), MSG_NOSIGNAL);
        return true;
    }

    std::map<std::string, std::string> replies_;
    int connections_ = 1;
    std::vector<std::string> all_data_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string data_;
    std::string commands_;
};

// Some logged line holds the text.
bool has_part(const test_support::marked_log& log, const std::string& text) {
    for (const std::string& l : log.lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}
std::string joined(const test_support::marked_log& log) {
    std::string out;
    for (const std::string& l : log.lines()) out += l + "\n";
    return out;
}

// Runs delivery in the test's own thread: a test queues mails, points the settings at a server and
// calls deliver_next_email() by hand. The clock, the timing and the back-off are global, so SetUp
// resets timing and back-off, and TearDown puts clock and timing back.
class EmailClient : public config_test {
protected:
    void TearDown() override {
        email_clock = saved_clock_;
        email_timing = email_client_timing();
        config_test::TearDown();
    }
    int64_t (*saved_clock_)() = email_clock;
    void SetUp() override {
        config_test::SetUp();
        // No pause after a failure, so that a failed mail may be tried again at once; the back-off
        // tests set their own value.
        email_timing.first_retry_ms = 0;
        reset_email_backoff();
        email_timing.recording_wait_ms = 0;
        email_timing.silence_ms = 10000;
    }
    void queue(const char* subject, const char* content_type, const str& body) {
        ASSERT_TRUE(enqueue_email(0, str("<a@x.example>"), str("<b@y.example>"), str(), str(), str(subject),
                                  str(content_type), str(), body));
    }
    void use_server(int port) { set_setting(s_email_smtp, str::format("127.0.0.1:%d", port), false); }
    // Lists the names ending in .msg, sorted and with a blank after each, as in "0000001-01.msg ".
    // The spool's index.txt, the files set aside as .bad and the failed directory do not appear.
    // The walk relies on list_directory ending every name with CR LF, the last one too.
    std::string spool_listing() {
        std::string l = list_directory(str("spool"), false).to_string();
        std::string out;
        std::vector<std::string> names;
        size_t pos = 0;
        while (pos < l.size()) {
            size_t end = l.find("\r\n", pos);
            std::string name = l.substr(pos, end - pos);
            if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") names.push_back(name);
            pos = end + 2;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) out += n + " ";
        return out;
    }
};

}  // namespace

TEST_F(EmailClient, NoServerKeepsTheMessage) {
    queue("s", "text/plain", str("b"));
    uint32_t failed = email_statistics.failed.load();
    test_support::marked_log log(true);
    // Without a server no attempt takes place: the result is false, the file keeps its count 00
    // and the failure counter stands still.
    EXPECT_FALSE(deliver_next_email());
    EXPECT_EQ(log.count("SMTP: No email server specified"), 1);
    EXPECT_EQ(spool_listing(), "0000001-00.msg ");
    EXPECT_EQ(email_statistics.failed.load(), failed);
}

TEST_F(EmailClient, OutcomesOfAnAttempt) {
    // The spool name carries the number of the message and the count of failed tries. A broken
    // connection or a 4xx answer raises the count, 00 to 01 or 49 to 50, and 50 is the highest. At
    // 50 another failure ends the message only if the file is over a day old; a 550 answer ends it
    // at the first try.
    struct outcome_case {
        const char* name;
        std::map<std::string, std::string> replies;
        const char* file;        // the spool file before the attempt
        bool old;                // written two days ago
        const char* after;       // the spool afterwards
        bool delivered;
        const char* failed;      // the file in spool/failed afterwards, or ""
    } cases[] = {
        {"delivered", {}, "0000001-00.msg", false, "", true, ""},
        {"closed once QUIT is sent", {{"QUIT", "CLOSE"}}, "0000001-00.msg", false, "", true, ""},
        {"closed before QUIT: same number, next attempt", {{"RCPT", "CLOSE"}}, "0000001-00.msg", false,
         "0000001-01.msg ", false, ""},
        {"dropped in DATA: tried again", {{"END", "CLOSE"}}, "0000001-00.msg", false, "0000001-01.msg ", false, ""},
        {"421 greeting: tried again", {{"GREETING", "421 4.3.2 busy"}}, "0000001-03.msg", false, "0000001-04.msg ",
         false, ""},
        {"attempt 50 failing again stays while under a day old", {{"MAIL", "CLOSE"}}, "0000001-50.msg", false,
         "0000001-50.msg ", false, ""},
        {"attempt 50 failing again a day later: given up", {{"MAIL", "CLOSE"}}, "0000001-50.msg", true, "", false,
         "0000001-50.msg"},
        {"attempt 49 gets 50", {{"MAIL", "CLOSE"}}, "0000001-49.msg", true, "0000001-50.msg ", false, ""},
        {"550 to RCPT gives up", {{"RCPT", "550 no such user"}}, "0000001-00.msg", false, "", false,
         "0000001-00.msg"},
        {"a name without attempt count gets one", {{"MAIL", "CLOSE"}}, "byhand.msg", false, "byhand-01.msg ", false,
         ""},
        {"421 to MAIL a day later, tries left: kept", {{"MAIL", "421 later"}}, "0000001-07.msg", true,
         "0000001-08.msg ", false, ""},
    };
    for (const outcome_case& c : cases) {
        reset_tables();
        reset_email_backoff();
        // Removing the spool also removes its index, so the next queued file is 0000001-00.msg
        // again, the name the cases count on.
        std::filesystem::remove_all("spool");
        queue("s", "text/plain", str("b"));
        if (std::string(c.file) != "0000001-00.msg")
            rename_file(str("spool/0000001-00.msg"), str::format("spool/%S", c.file));
        if (c.old) {
            // Sets both file times back by 172800 seconds, which puts the file past the one-day
            // limit without waiting.
            timespec times[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (std::string("spool/") + c.file).c_str(), times, 0), 0);
        }
        scripted_server server(c.replies);
        use_server(server.port());
        // The counters are global and run on through the cases, so their growth is compared and
        // not their value; last_failed tells of the latest attempt alone.
        uint32_t delivered = email_statistics.delivered.load(), failed = email_statistics.failed.load();
        test_support::marked_log log(true);
        // True says that a try was made, not that the mail arrived: the failing cases return it
        // too.
        EXPECT_TRUE(deliver_next_email()) << c.name;
        server.data();
        EXPECT_EQ(spool_listing(), c.after) << c.name;
        EXPECT_EQ(email_statistics.delivered.load(), delivered + (c.delivered ? 1 : 0)) << c.name;
        EXPECT_EQ(email_statistics.failed.load(), failed + (c.delivered ? 0 : 1)) << c.name;
        EXPECT_EQ(email_statistics.last_failed.load(), c.delivered ? 0u : 1u) << c.name;
        if (*c.failed) {
            EXPECT_TRUE(std::filesystem::exists(std::string("spool/failed/") + c.failed)) << c.name;
            EXPECT_TRUE(has_part(log, "SMTP: Gave up the e-mail to <b@y.example>, subject \"s\", after ")) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists("spool/failed")) << c.name;
        }
    }
}

TEST_F(EmailClient, RefusedConnectionIsRetried) {
    queue("s", "text/plain", str("b"));
    // The socket is bound but never listens, which reserves the port while a connect to it is
    // refused. It has to stay open until the attempt is over.
    int fd = socket(AF_INET, SOCK_STREAM, 0);   // a port nobody listens on
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    use_server(ntohs(a.sin_port));
    test_support::marked_log log(true);
    EXPECT_TRUE(deliver_next_email());
    close(fd);
    EXPECT_EQ(spool_listing(), "0000001-01.msg ");
    std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(log.count("SMTP: Connection refused on " + where), 1);
    EXPECT_TRUE(has_part(log, "(connection refused by " + where + "); try 1 failed")) << joined(log);
}

// The reason of each failure reaches the log as it is.
TEST_F(EmailClient, FailureReasonsAreLogged) {
    // not_logged guards against a wrong account of the failure: a 4xx answer must not be logged as
    // given up, a 5xx answer not as a try to be repeated, and a broken handshake or a time-out not
    // as a refused connection.
    struct reason_case {
        const char* name;
        std::map<std::string, std::string> replies;
        bool implicit_tls;
        const char* reason;   // after "(" in the attempt's line, %d the port
        const char* not_logged;
    } cases[] = {
        {"TLS alert from the server", {{"GREETING", "TLSALERT"}}, true,
         "TLS handshake with 127.0.0.1:%d failed: the server sent alert handshake_failure", "Connection refused"},
        {"server closes during TLS", {{"GREETING", "CLOSE"}}, true,
         "TLS handshake with 127.0.0.1:%d failed: the server closed the connection", "Connection refused"},
        {"closed in DATA", {{"END", "CLOSE"}}, false, "connection closed by 127.0.0.1:%d during message text",
         "Connection refused"},
        {"4xx answer", {{"MAIL", "451 4.3.0 local problem"}}, false, "MAIL FROM refused: 451 4.3.0 local problem",
         "Gave up"},
        {"silent server", {{"GREETING", "SILENT"}}, false, "time-out: no answer from 127.0.0.1:%d for 300 ms during greeting",
         "Connection refused"},
        {"5xx answer", {{"RCPT", "550 5.1.1 unknown"}}, false, "RCPT TO refused: 550 5.1.1 unknown", "try 1 failed"},
    };
    for (const reason_case& c : cases) {
        reset_tables();
        reset_email_backoff();
        std::filesystem::remove_all("spool");
        set_setting(s_smtp_starttls, str(c.implicit_tls ? "tls" : "false"), false);
        email_timing.silence_ms = 300;
        queue("s", "text/plain", str("b"));
        scripted_server server(c.replies);
        use_server(server.port());
        test_support::marked_log log(true);
        EXPECT_TRUE(deliver_next_email()) << c.name;
        server.data();
        char reason[300];
        snprintf(reason, sizeof reason, c.reason, server.port());
        EXPECT_TRUE(has_part(log, reason)) << c.name << "\n" << reason << "\n" << joined(log);
        EXPECT_FALSE(has_part(log, c.not_logged)) << c.name << "\n" << joined(log);
    }
    set_setting(s_smtp_starttls, str("false"), false);
}

// The back-off of a server on an injected clock: 5 s, doubling, at most 10
// minutes; only the first message of the server is tried meanwhile; the
// used-up tries give it up only once it is a day old; a server that
// answers again gets every waiting message in spool order.
TEST_F(EmailClient, BackoffScheduleAndRecovery) {
    // Static, because email_clock is a plain function pointer and only a lambda without captures
    // converts to one.
    static int64_t fake_now;
    // Starts at the real time, in milliseconds, so that spool files, whose times come from the
    // system clock, look new at first.
    fake_now = (int64_t)time(nullptr) * 1000;
    email_clock = [] { return fake_now; };
    email_timing.first_retry_ms = 5000;
    email_timing.max_retry_ms = 600000;
    // The n-th delay is 5000 times 2 to the power n-1: the seventh is 320000, and the eighth,
    // which would be 640000, is held at 600000. The check for 50 shows that a long run of failures
    // stays at the limit.
    const int64_t expected[] = {5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000};
    for (int i = 0; i < 9; i++) EXPECT_EQ(email_retry_delay_ms(i + 1), expected[i]) << i;
    EXPECT_EQ(email_retry_delay_ms(50), 600000);

    queue("one", "text/plain", str("1"));
    queue("two", "text/plain", str("2"));
    queue("three", "text/plain", str("3"));
    scripted_server server({}, 2, false);   // bound, not yet listening: refused
    use_server(server.port());
    str key = str::format("127.0.0.1:%d", server.port());

    int64_t start = fake_now;
    int tries = 0;
    for (;;) {
        // About 151 tries are expected: the first nine pauses add up to 1835 s, and 141 more of
        // 600 s bring the total to 86435 s, just past a day. The limit of 200 ends the loop if the
        // message is never given up.
        ASSERT_LT(tries, 200);
        ASSERT_TRUE(deliver_next_email()) << tries;
        tries++;
        if (std::filesystem::exists("spool/failed/0000001-50.msg")) break;
        int64_t next = email_server_next_try(key);
        int64_t pause = next - fake_now;
        EXPECT_EQ(pause, tries <= 9 ? expected[tries - 1] : 600000) << tries;
        // Not a moment before its time.
        fake_now = next - 1;
        EXPECT_FALSE(deliver_next_email()) << tries;
        fake_now = next;
    }
    // 50 counted tries, then every 10 minutes until the message is a day old.
    EXPECT_GE(fake_now - start, 86400000 - 600000);
    EXPECT_LE(fake_now - start, 86400000 + 600000);
    EXPECT_GT(tries, 51);
    EXPECT_EQ(spool_listing(), "0000002-00.msg 0000003-00.msg ");

    // Back: the next try delivers both waiting messages, in spool order.
    fake_now = email_server_next_try(key);
    server.start();
    EXPECT_TRUE(deliver_next_email());
    EXPECT_TRUE(deliver_next_email());
    // False, because the spool is empty by now. The two calls before it needed no pause between
    // them, as the first success ended the waiting.
    EXPECT_FALSE(deliver_next_email());
    std::vector<std::string> data = server.all_data();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_NE(data[0].find("Subject:two"), std::string::npos);
    EXPECT_NE(data[1].find("Subject:three"), std::string::npos);
    EXPECT_EQ(email_server_next_try(key), 0);
}

// Messages of another server go on while one server waits out its failure.
TEST_F(EmailClient, WaitingServerDoesNotHoldOthers) {
    static int64_t fake_now;
    fake_now = (int64_t)time(nullptr) * 1000;
    email_clock = [] { return fake_now; };
    email_timing.first_retry_ms = 5000;
    int d = add_domain("x.example");
    scripted_server down({}, 1, false);
    scripted_server up({});
    // The domain's own email_smtp takes its mail to the server that is down, while the mail queued
    // for domain 0 uses the global setting.
    domains.set(d, str("email_smtp"), str::format("127.0.0.1:%d", down.port()), false, false);
    ASSERT_TRUE(enqueue_email(d, str("<a@x.example>"), str("<b@y.example>"), str(), str(), str("viadown"),
                              str("text/plain"), str(), str("1")));
    queue("viaup", "text/plain", str("2"));
    use_server(up.port());
    EXPECT_TRUE(deliver_next_email());    // the first: refused
    EXPECT_TRUE(deliver_next_email());    // the second goes meanwhile
    // The clock stands still in this test, so the five seconds after the refusal never pass.
    EXPECT_FALSE(deliver_next_email());   // the first still waits
    EXPECT_EQ(spool_listing(), "0000001-01.msg ");
    EXPECT_NE(up.data().find("Subject:viaup"), std::string::npos);
}

// A voicemail kept only for its e-mail survives the e-mail's end: the row
// becomes an ordinary new message, the recording stays, the message-waiting
// state is refreshed and the log says so.
TEST_F(EmailClient, VoicemailKeptWhenItsEmailIsGivenUp) {
    // Two ways to a final failure: a 5xx answer at the first try, and a refused connection for a
    // file with the count 50 that is over a day old.
    struct keep_case {
        const char* name;
        std::map<std::string, std::string> replies;
        bool refuse;        // nobody listens
        const char* file;   // spool name
    } cases[] = {{"550 to RCPT", {{"RCPT", "550 5.1.1 unknown"}}, false, "0000001-00.msg"},
                 {"tries used up", {}, true, "0000001-50.msg"}};
    for (const keep_case& c : cases) {
        reset_tables();
        reset_email_backoff();
        std::filesystem::remove_all("spool");
        std::filesystem::remove_all("recordings");
        int d = add_domain("x.example");
        set_setting(s_email_global, str("true"), false);
        set_setting(s_email_from, str("pbx@x.example"), false);
        int a = add_account(d, "41");
        set_extension(a, "email_address", "b@y.example");
        set_extension(a, "email_vmail", "attach");
        set_extension(a, "vmail_option", "delete");
        int row = messages.create_row(false);
        messages.set(row, str("user"), dec(a), false, false);
        messages.set(row, str("from"), str("\"Bob\" <sip:42@x.example>"), false, false);
        messages.set(row, str("type"), str("vmail"), false, false);
        messages.set(row, str("new"), str("true"), false, false);
        str file = str::format("recordings/msg%d.wav", row);
        messages.set(row, str("filename"), file, false, false);
        make_directories(file);
        ASSERT_TRUE(write_file(str("RIFF-recording"), file));
        send_voicemail_email(row);
        // With vmail_option "delete" the row turns into type "email", kept just for the mail. The
        // rest of the test depends on that state, hence ASSERT.
        ASSERT_EQ(messages.get(row, str("type")), "email");
        if (std::string(c.file) != "0000001-00.msg") {
            rename_file(str("spool/0000001-00.msg"), str::format("spool/%S", c.file));
            timespec times[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (std::string("spool/") + c.file).c_str(), times, 0), 0);
        }
        scripted_server server(c.replies, 1, !c.refuse);
        use_server(server.port());
        test_support::marked_log log(true);
        EXPECT_TRUE(deliver_next_email()) << c.name;
        if (!c.refuse) server.data();
        ASSERT_TRUE(messages.has_row(row)) << c.name;
        EXPECT_EQ(messages.get(row, str("type")), "vmail") << c.name;
        EXPECT_EQ(messages.get(row, str("new")), "true") << c.name;
        EXPECT_EQ(file_size(file), 14) << c.name;
        EXPECT_TRUE(std::filesystem::exists(std::string("spool/failed/") + c.file)) << c.name;
        EXPECT_EQ(spool_listing(), "") << c.name;
        EXPECT_EQ(log.count(str::format("SMTP: The e-mail of message %d was given up; its recording %s stays in the "
                                        "mailbox of 41 as a new message",
                                        row, file)
                                .to_string()),
                  1)
            << c.name << joined(log);
        // The row counts as one new message again, which shows that the indicator follows the
        // change of type.
        EXPECT_EQ(get_extension_setting(a, str("vm_indicator")), "1/0 (0/0)") << c.name;
    }
}

TEST_F(EmailClient, DataIsDotStuffedAndHeadersEncoded) {
    queue("Nachricht f\xc3\xbcr 42", "text/plain", str(".\r\n.x\r\nend"));
    scripted_server server({});
    use_server(server.port());
    EXPECT_TRUE(deliver_next_email());
    std::string data = server.data();
    // Q encoding writes the two UTF-8 bytes of the letter as =C3=BC and the blank as an
    // underscore.
    EXPECT_NE(data.find("Subject: =?UTF-8?Q?Nachricht_f=C3=BCr_42?=\r\n"), std::string::npos) << data;
    // Content-Length counts the body before stuffing: 1+2 for the first line, 2+2 for the second
    // and 3 for the last make 10. The two added dots and the closing line end are not counted.
    EXPECT_NE(data.find("Content-Length: 10\r\n\r\n..\r\n..x\r\nend\r\n"), std::string::npos) << data;
    EXPECT_NE(server.commands().find("MAIL FROM:<a@x.example>\nRCPT TO:<b@y.example>\nDATA\n"), std::string::npos);
}

TEST_F(EmailClient, VoicemailRecordingIsAttached) {
    // The type decides what follows delivery: a row of type "email" goes together with its
    // recording, one of type "voicemail" keeps both.
    struct attach_case {
        const char* type;
        bool row_kept;
    } cases[] = {{"email", false}, {"voicemail", true}};
    for (const attach_case& c : cases) {
        reset_tables();
        std::filesystem::remove_all("spool");
        std::filesystem::remove_all("recordings");
        int d = add_domain("x.example");
        set_setting(s_email_global, str("true"), false);
        set_setting(s_email_from, str("pbx@x.example"), false);
        int a = add_account(d, "41");
        set_extension(a, "email_address", "b@y.example");
        set_extension(a, "email_vmail", "attach");
        int row = messages.create_row(false);
        messages.set(row, str("user"), dec(a), false, false);
        messages.set(row, str("from"), str("\"Bob\" <sip:42@x.example>"), false, false);
        messages.set(row, str("type"), str(c.type), false, false);
        str file = str::format("recordings/msg%d.wav", row);
        messages.set(row, str("filename"), file, false, false);
        std::string wav = "RIFF";
        // Since 7 and 256 have no common factor, 300 steps run through all 256 byte values, so
        // zero bytes and values above 127 are covered too.
        for (int i = 0; i < 300; i++) wav += (char)(i * 7);
        make_directories(file);
        ASSERT_TRUE(write_file(str::from(wav), file));
        send_voicemail_email(row);
        scripted_server server({});
        use_server(server.port());
        EXPECT_TRUE(deliver_next_email());
        std::string data = server.data();
        std::string expected = base64_encode(str::from(wav), 18).to_string();
        ASSERT_NE(data.find(expected + "\r\n"), std::string::npos) << data;
        // UklGR is how RIFF begins in base64; it must follow the blank line directly.
        EXPECT_NE(data.find("\r\n\r\nUklGR"), std::string::npos);   // right after the part header
        EXPECT_EQ(messages.has_row(row), c.row_kept) << c.type;
        EXPECT_EQ(file_size(file) > 0, c.row_kept) << c.type;
    }
}

TEST_F(EmailClient, DamagedSpoolFilesAreSetAside) {
    make_directories(str("spool/x"));
    // A directory with a message's name cannot be read as a file, and the next entry has no
    // header; both must be moved out of the way for the spool to become empty.
    ASSERT_EQ(mkdir("spool/0000001-00.msg", 0700), 0);        // a directory
    ASSERT_TRUE(write_file(str("no header at all"), str("spool/0000002-00.msg")));
    // The index holds the last number given out, so 4 makes the next file 0000005, behind the
    // damaged entries in order.
    ASSERT_TRUE(write_file(str("4"), str("spool/index.txt")));
    queue("good", "text/plain", str("b"));                      // 0000005-00.msg
    scripted_server server({});
    use_server(server.port());
    // The limit of four calls keeps a damaged entry that is never set aside from looping for ever.
    for (int i = 0; i < 4 && !spool_listing().empty(); i++) deliver_next_email();
    server.data();
    EXPECT_EQ(spool_listing(), "");
    EXPECT_EQ(email_statistics.last_failed.load(), 0u);
    EXPECT_TRUE(std::filesystem::exists("spool/0000002-00.msg.bad"));
    EXPECT_TRUE(std::filesystem::exists("spool/0000001-00.msg.bad"));
}

TEST(EmailPorts, DefaultPorts) {
    // A port in the server text wins over tls; without one it is 25, or 465 with tls. Brackets
    // keep the colons of an IPv6 address apart from the port. 99999 lies above 65535 and is
    // ignored, which leaves 25.
    struct port_case {
        const char* server;
        bool tls;
        int port;
    } cases[] = {{"mail.example", false, 25}, {"mail.example", true, 465}, {"mail.example:2525", true, 2525},
                 {"[::1]:587", false, 587}, {"[::1]", true, 465}, {"mail.example:99999", false, 25}};
    for (const port_case& c : cases) EXPECT_EQ(smtp_server_port(str(c.server), c.tls), c.port) << c.server;
}

TEST_F(EmailClient, AttachmentCompletionKeepsEveryBoundary) {
    int row = messages.create_row(false);
    messages.set(row, str("type"), str("voicemail"), false, false);
    messages.set(row, str("filename"), str("recordings/a.wav"), false, false);
    make_directories(str("recordings/a.wav"));
    ASSERT_TRUE(write_file(str("WAVDATA"), str("recordings/a.wav")));
    struct completion_case {
        const char* preamble;
        const char* file;
    } cases[] = {{"This is a multi-part message in MIME format.\r\n\r\n", "recordings/a.wav"},
                 {"", "recordings/a.wav"},
                 {"", "/etc/passwd"},          // only files below the working directory
                 {"", "../outside.wav"}};
    for (const completion_case& c : cases) {
        messages.set(row, str("filename"), str(c.file), false, false);
        // A path that is absolute or climbs out with .. must add no content; its part stays empty,
        // but the boundaries remain, so the mail still splits into the same parts.
        bool inside = std::string(c.file) == "recordings/a.wav";
        email_message m;
        m.content_type = "multipart/mixed; boundary=\"b-x\"";
        // In the spool the audio part holds the number of the message row in place of the
        // recording. Completion swaps it for the base64 of the file, WAVDATA becoming
        // V0FWREFUQQ==, keeps the preamble and drops the text after the closing boundary.
        m.body = str::format("%S--b-x\r\nContent-Type: text/plain\r\n\r\nhi\r\n\r\n--b-x\r\n"
                             "Content-Transfer-Encoding: base64\r\nContent-Type: audio/wav\r\n\r\n%d\r\n--b-x--\r\n"
                             "trailing text\r\n",
                             c.preamble, row);
        EXPECT_EQ(complete_email_attachments(m), 0);   // type "voicemail": nothing to delete
        std::string expected = std::string(c.preamble) +
                               "--b-x\r\nContent-Type: text/plain\r\n\r\nhi\r\n\r\n--b-x\r\n"
                               "Content-Transfer-Encoding: base64\r\nContent-Type: audio/wav\r\n\r\n" +
                               (inside ? "V0FWREFUQQ==" : "") + "\r\n--b-x--\r\n";
        EXPECT_EQ(m.body.to_string(), expected) << c.preamble << c.file;
    }
}
