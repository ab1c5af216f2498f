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

#include <map>
#include <string>
#include <thread>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/text.h"
#include "messaging/account_notices.h"
#include "messaging/email_client.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"

namespace {

// Answers one connection: the greeting, then a reply per command (by its
// first word; "CLOSE" closes instead), collecting the DATA text.
class scripted_server {
public:
    explicit scripted_server(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_server() {
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string data() {
        thread_.join();
        thread_ = std::thread([] {});
        return data_;
    }
    std::string commands() const { return commands_; }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        say(c, reply("GREETING", "220 test ready"));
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
            for (;;) {
                if (in_data) {
                    size_t end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    data_ = buffer.substr(0, end + 2);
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
                std::string verb = line.substr(0, line.find_first_of(" :"));
                std::string r = reply(verb, "250 ok");
                if (verb == "DATA" && r[0] == '3') in_data = true;
                if (!say(c, r)) closed = true;
                if (verb == "QUIT") closed = true;
                if (closed) break;
            }
            if (closed) break;
        }
        close(c);
    }
    std::string reply(const std::string& verb, const char* fallback) {
        auto it = replies_.find(verb);
        if (it != replies_.end()) return it->second;
        if (verb == "DATA") return "354 go ahead";
        if (verb == "QUIT") return "221 bye";
        return fallback;
    }
    bool say(int c, const std::string& r) {
        if (r == "CLOSE") return false;
        std::string line = r + "\r\n";
        send(c, line.data(), line.size(), MSG_NOSIGNAL);
        return true;
    }

    std::map<std::string, std::string> replies_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string data_;
    std::string commands_;
};

class EmailClient : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        email_timing.retry_pause_ms = 0;
        email_timing.recording_wait_ms = 0;
        email_timing.silence_ms = 10000;
    }
    void queue(const char* subject, const char* content_type, const str& body) {
        ASSERT_TRUE(enqueue_email(0, str("<a@x.example>"), str("<b@y.example>"), str(), str(), str(subject),
                                  str(content_type), str(), body));
    }
    void use_server(int port) { set_setting(s_email_smtp, str::format("127.0.0.1:%d", port), false); }
    std::string spool_listing() {
        std::string l = list_directory(str("spool"), false).to_string();
        std::string out;
        size_t pos = 0;
        while (pos < l.size()) {
            size_t end = l.find("\r\n", pos);
            std::string name = l.substr(pos, end - pos);
            if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") out += name + " ";
            pos = end + 2;
        }
        return out;
    }
};

}  // namespace

TEST_F(EmailClient, NoServerKeepsTheMessage) {
    queue("s", "text/plain", str("b"));
    uint32_t failed = email_statistics.failed.load();
    test_support::marked_log log(true);
    EXPECT_FALSE(deliver_next_email());
    EXPECT_EQ(log.count("SMTP: No email server specified"), 1);
    EXPECT_EQ(spool_listing(), "0000001-00.msg ");
    EXPECT_EQ(email_statistics.failed.load(), failed);
}

TEST_F(EmailClient, OutcomesOfAnAttempt) {
    struct outcome_case {
        const char* name;
        std::map<std::string, std::string> replies;
        const char* file;        // the spool file before the attempt
        const char* after;       // the spool afterwards
        bool delivered;
    } cases[] = {
        {"delivered", {}, "0000001-00.msg", "", true},
        {"closed once QUIT is sent", {{"QUIT", "CLOSE"}}, "0000001-00.msg", "", true},
        {"closed before QUIT: next number, next attempt", {{"RCPT", "CLOSE"}}, "0000001-00.msg",
         "0000002-01.msg ", false},
        {"attempt 50 failing again goes", {{"MAIL", "CLOSE"}}, "0000001-50.msg", "", false},
        {"attempt 49 gets 50", {{"MAIL", "CLOSE"}}, "0000001-49.msg", "0000002-50.msg ", false},
        {"550 to RCPT gives up", {{"RCPT", "550 no such user"}}, "0000001-00.msg", "", false},
    };
    for (const outcome_case& c : cases) {
        reset_tables();
        std::filesystem::remove_all("spool");
        queue("s", "text/plain", str("b"));
        if (std::string(c.file) != "0000001-00.msg")
            rename_file(str("spool/0000001-00.msg"), str::format("spool/%S", c.file));
        scripted_server server(c.replies);
        use_server(server.port());
        uint32_t delivered = email_statistics.delivered.load(), failed = email_statistics.failed.load();
        EXPECT_TRUE(deliver_next_email()) << c.name;
        server.data();
        EXPECT_EQ(spool_listing(), c.after) << c.name;
        EXPECT_EQ(email_statistics.delivered.load(), delivered + (c.delivered ? 1 : 0)) << c.name;
        EXPECT_EQ(email_statistics.failed.load(), failed + (c.delivered ? 0 : 1)) << c.name;
        EXPECT_EQ(email_statistics.last_failed.load(), c.delivered ? 0u : 1u) << c.name;
    }
}

TEST_F(EmailClient, RefusedConnectionIsRetried) {
    queue("s", "text/plain", str("b"));
    int fd = socket(AF_INET, SOCK_STREAM, 0);   // a port nobody listens on
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    use_server(ntohs(a.sin_port));
    EXPECT_TRUE(deliver_next_email());
    close(fd);
    EXPECT_EQ(spool_listing(), "0000002-01.msg ");
}

TEST_F(EmailClient, DataIsDotStuffedAndHeadersEncoded) {
    queue("Nachricht f\xc3\xbcr 42", "text/plain", str(".\r\n.x\r\nend"));
    scripted_server server({});
    use_server(server.port());
    EXPECT_TRUE(deliver_next_email());
    std::string data = server.data();
    EXPECT_NE(data.find("Subject: =?UTF-8?Q?Nachricht_f=C3=BCr_42?=\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("Content-Length: 10\r\n\r\n..\r\n..x\r\nend\r\n"), std::string::npos) << data;
    EXPECT_NE(server.commands().find("MAIL FROM:<a@x.example>\nRCPT TO:<b@y.example>\nDATA\n"), std::string::npos);
}

TEST_F(EmailClient, VoicemailRecordingIsAttached) {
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
        EXPECT_NE(data.find("\r\n\r\nUklGR"), std::string::npos);   // right after the part header
        EXPECT_EQ(messages.has_row(row), c.row_kept) << c.type;
        EXPECT_EQ(file_size(file) > 0, c.row_kept) << c.type;
    }
}

TEST_F(EmailClient, DamagedSpoolFilesAreSetAside) {
    make_directories(str("spool/x"));
    ASSERT_EQ(mkdir("spool/0000001-00.msg", 0700), 0);        // a directory
    ASSERT_TRUE(write_file(str("no header at all"), str("spool/0000002-00.msg")));
    ASSERT_TRUE(write_file(str("4"), str("spool/index.txt")));
    queue("good", "text/plain", str("b"));                      // 0000005-00.msg
    scripted_server server({});
    use_server(server.port());
    for (int i = 0; i < 4 && !spool_listing().empty(); i++) deliver_next_email();
    server.data();
    EXPECT_EQ(spool_listing(), "");
    EXPECT_EQ(email_statistics.last_failed.load(), 0u);
    EXPECT_TRUE(std::filesystem::exists("spool/0000002-00.msg.bad"));
    EXPECT_TRUE(std::filesystem::exists("spool/0000001-00.msg.bad"));
}

TEST(EmailPorts, DefaultPorts) {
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
        bool inside = std::string(c.file) == "recordings/a.wav";
        email_message m;
        m.content_type = "multipart/mixed; boundary=\"b-x\"";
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
