// The SMTP engine as a table of scripted server replies against the
// commands it answers with and the state it reaches; header encoding, path
// addresses and the message text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "core/text.h"
#include "messaging/smtp_client.h"
#include "provisioning/date_formats.h"

namespace {

// Feeds scripted server replies to smtp_on_input and compares the commands, the state and the
// failure reason the session ends up with. A reply stands for one read from the server, not one
// line, so it may hold part of a line or several. The session carries its state, buffered input
// and learned mechanisms from one read to the next, so the replies of a case must run in order on
// one session. The functions for headers, addresses and message text are tested directly, without
// a session. The engine tests need the configuration fixture because STARTTLS is switched by a
// global setting.
class SmtpEngine : public config_test {};

// An empty sent demands that the engine stays silent, while a null one skips the comparison, as
// for the message text after 354, which carries the current date.
struct step {
    const char* reply;
    const char* sent;   // plaintext the engine answers with
    int state;
};

struct dialogue {
    const char* name;
    const char* starttls_setting;
    const char* user;
    const char* password;
    std::vector<step> steps;
    const char* log_line;   // must be logged (may be empty)
};

const char* const ehlo = "EHLO localhost\r\n";
const char* const mail = "MAIL FROM:<a@x.example>\r\n";

}  // namespace

// State 12 is the one EndStatesAndReasons calls smtp_rejected, as the 550 to RCPT shows in both. A
// greeting split into "22", "0 h", "i\r" and "\n" stays in state 1 until the line feed arrives,
// then draws the EHLO. Lines with a hyphen after the code are held in state 2 until the final
// line, and their mechanisms are remembered across reads.
TEST_F(SmtpEngine, RepliesAndStates) {
    std::vector<dialogue> cases = {
        {"5xx to EHLO: second EHLO, then MAIL without AUTH", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2}, {"502 no\r\n", ehlo, 3}, {"250-x\r\n250-AUTH PLAIN\r\n250 ok\r\n", mail, 7}},
         ""},
        {"PLAIN before LOGIN", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2},
          {"250-x.example\r\n250-AUTH LOGIN PLAIN\r\n250 ok\r\n", "AUTH PLAIN YWxpY2UAYWxpY2UAczNjcmV0\r\n", 6},
          {"235 ok\r\n", mail, 7}},
         "SMTP: Send AUTH PLAIN ****"},
        {"LOGIN in lower case answers both challenges, ignores others", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2},
          {"250-AUTH login\r\n250 ok\r\n", "AUTH LOGIN\r\n", 6},
          {"334 VXNlcm5hbWU6\r\n", "YWxpY2U=\r\n", 6},
          {"334 Zm9v\r\n", "", 6},
          {"334 UGFzc3dvcmQ6\r\n", "czNjcmV0\r\n", 6},
          {"235 ok\r\n", mail, 7}},
         "SMTP: Send ****"},
        {"LOGIN prompts worded otherwise", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2},
          {"250-AUTH LOGIN\r\n250 ok\r\n", "AUTH LOGIN\r\n", 6},
          {"334 VXNlciBOYW1lAA==\r\n", "YWxpY2U=\r\n", 6},
          {"334 UGFzc3dvcmQA\r\n", "czNjcmV0\r\n", 6},
          {"235 ok\r\n", mail, 7}},
         ""},
        {"no user: no AUTH", "", "", "", {{"220 hi\r\n", ehlo, 2}, {"250-AUTH PLAIN\r\n250 ok\r\n", mail, 7}}, ""},
        {"STARTTLS offered but not enabled", "false", "", "",
         {{"220 hi\r\n", ehlo, 2}, {"250-STARTTLS\r\n250 ok\r\n", mail, 7}}, ""},
        {"550 to RCPT", "", "", "",
         {{"220 hi\r\n", ehlo, 2},
          {"250 ok\r\n", mail, 7},
          {"250 ok\r\n", "RCPT TO:<b@y.example>\r\n", 8},
          {"550 no such user\r\n", "", 12}},
         "SMTP Server returned 550"},
        {"delivered after QUIT", "", "", "",
         {{"220-first\r\n220 hi\r\n", ehlo, 2},
          {"250 ok\r\n", mail, 7},
          {"250 ok\r\n", "RCPT TO:<b@y.example>\r\n", 8},
          {"250 ok\r\n", "DATA\r\n", 9},
          {"354 go\r\n", nullptr, 10},
          {"250 queued\r\n", "QUIT\r\n", 11},
          {"221 bye\r\n", "", 14}},
         "Sucessfully sent email to <b@y.example>"},
        {"greeting refused", "", "", "", {{"554 go away\r\n", "", 12}}, "SMTP Server returned 554"},
        {"454 to STARTTLS is retried", "true", "", "",
         {{"220 hi\r\n", ehlo, 2}, {"250-STARTTLS\r\n250 ok\r\n", "STARTTLS\r\n", 4}, {"454 not now\r\n", "", 13}},
         "SMTP Server returned 454"},
        {"554 to STARTTLS gives up", "true", "", "",
         {{"220 hi\r\n", ehlo, 2}, {"250-STARTTLS\r\n250 ok\r\n", "STARTTLS\r\n", 4}, {"554 no\r\n", "", 12}},
         "SMTP Server returned 554"},
        {"AUTH PLAIN answered 334", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2},
          {"250-AUTH PLAIN\r\n250 ok\r\n", "AUTH PLAIN YWxpY2UAYWxpY2UAczNjcmV0\r\n", 6},
          {"334 \r\n", "", 12}},
         "SMTP Server returned unexpected authentication result 334"},
        {"reply split over chunks", "", "", "",
         {{"22", "", 1}, {"0 h", "", 1}, {"i\r", "", 1}, {"\n", ehlo, 2}, {"250-a\r\n", "", 2}, {"250 b\r\n", mail, 7}},
         ""},
        {"EHLO reply in several reads keeps its capabilities", "", "alice", "s3cret",
         {{"220 hi\r\n", ehlo, 2},
          {"250-x.example\r\n250-AUTH LOGIN PLAIN\r\n", "", 2},
          {"250 HELP\r\n", "AUTH PLAIN YWxpY2UAYWxpY2UAczNjcmV0\r\n", 6}},
         ""},
        {"bare code is a final line", "", "", "", {{"220\r\n", ehlo, 2}}, ""},
        {"stray empty line before a reply", "", "", "", {{"\r\n220 hi\r\n", ehlo, 2}}, ""},
    };
    for (const dialogue& c : cases) {
        // The setting is global, so each case writes its own value before its session starts.
        set_setting(s_smtp_starttls, str(c.starttls_setting), false);
        test_support::marked_log log(true);
        smtp_session s;
        // Keeps the plaintext of each command in s.commands, apart from the bytes meant for the
        // wire, which are unreadable once TLS is active.
        s.record_commands = true;
        s.message.from = "<a@x.example>";
        s.message.to = "<b@y.example>";
        s.message.user = str(c.user);
        s.message.password = str(c.password);
        s.message.subject = "Hi";
        s.message.content_type = "text/plain";
        s.message.body = "x";
        for (const step& st : c.steps) {
            // Cleared before each reply, so the comparison sees just the answer to this step.
            s.commands = str();
            smtp_on_input(s, str(st.reply));
            if (st.sent) {
                EXPECT_EQ(s.commands.to_string(), st.sent) << c.name << " / " << st.reply;
            }
            EXPECT_EQ(s.state, st.state) << c.name << " / " << st.reply;
        }
        if (*c.log_line) {
            EXPECT_GE(log.count(c.log_line), 1) << c.name;
        }
        // Secrets never reach the log.
        EXPECT_EQ(log.count("SMTP: Send AUTH PLAIN YWxpY2UAYWxpY2UAczNjcmV0\r\n"), 0) << c.name;
        // The encoded password counts as a secret too; the engine logs asterisks in its place.
        EXPECT_EQ(log.count("SMTP: Send czNjcmV0\r\n"), 0) << c.name;
    }
}

TEST_F(SmtpEngine, StartTlsForgetsFirstMechanisms) {
    set_setting(s_smtp_starttls, str("true"), false);
    smtp_session s;
    s.record_commands = true;
    s.message.from = "<a@x.example>";
    s.message.to = "<b@y.example>";
    s.message.user = "alice";
    smtp_on_input(s, str("220 hi\r\n"));
    // PLAIN is offered along with STARTTLS, and a user is set, yet the engine must go for TLS
    // first and not authenticate yet.
    smtp_on_input(s, str("250-AUTH PLAIN\r\n250-STARTTLS\r\n250 ok\r\n"));
    EXPECT_EQ(s.state, smtp_starttls);
    // Emptied so that the bytes examined below are those produced after the server's go-ahead.
    s.output = str();
    smtp_on_input(s, str("220 go ahead\r\n"));
    EXPECT_EQ(s.state, smtp_ehlo_tls);
    EXPECT_TRUE(s.tls_active);
    // Mechanisms announced before TLS no longer hold afterwards; the client has to ask again with
    // a new EHLO.
    EXPECT_TRUE(s.auth_method.empty());
    // What goes on the wire now is a TLS 1.0 handshake record, not the EHLO.
    ASSERT_GE(s.output.length(), 3);
    EXPECT_EQ(s.output.at(0), 0x16u);
    EXPECT_EQ(s.output.find("EHLO"), -1);
    s.commands = str();
    // The new list names LOGIN where the first named PLAIN, so answering with AUTH LOGIN proves
    // that the second list is the one in use.
    smtp_on_input(s, str("250-AUTH LOGIN\r\n250 ok\r\n"));   // through TLS
    EXPECT_EQ(s.commands.to_string(), "AUTH LOGIN\r\n");
    EXPECT_EQ(s.state, smtp_auth);
}

TEST_F(SmtpEngine, LongValuesAndLongReplies) {
    smtp_session s;
    s.record_commands = true;
    s.message.user = "alice";
    // Sixty bytes become 80 base64 characters, longer than the 76 at which MIME encoders break
    // lines. A break here would split the answer into two SMTP lines.
    s.message.password = str::from(std::string(60, 'p'));
    s.auth_method = "LOGIN";
    // Puts the session straight into authentication, without the greeting and EHLO that normally
    // lead there.
    s.state = smtp_auth;
    smtp_on_input(s, str("334 UGFzc3dvcmQ6\r\n"));
    std::string sent = s.commands.to_string();
    EXPECT_EQ(sent, base64_encode(s.message.password, 0).to_string() + "\r\n");
    EXPECT_EQ(sent.find("\r\n"), sent.size() - 2);   // one line, however long
    EXPECT_EQ(base64_decode(str::from(sent)).to_string(), std::string(60, 'p'));

    smtp_session t;
    std::string chunk(32768, 'x');
    // At most 32 chunks of 32768 bytes, 1048576 in all, with no line end among them, so no reply
    // is ever complete. The engine must give up by itself, and the loop stops as soon as it does.
    for (int i = 0; i < 32 && t.state != smtp_failed; i++) smtp_on_input(t, str::from(chunk));
    EXPECT_EQ(t.state, smtp_failed);
    // The limit holds for the buffer even after the chunk that caused the failure.
    EXPECT_LE(t.reply_buffer.length(), smtp_reply_limit);
}

TEST(SmtpHeaders, EncodeHeaderValue) {
    // Plain values follow the prefix unchanged. Otherwise the value becomes a Q-encoded word: a
    // space turns into an underscore, and a real underscore into =5F, so that the two stay
    // distinct. In the same way "a=b?c_d" gives a=3Db=3Fc=5Fd. CR LF turns into =0D=0A and cannot
    // start a Bcc line. With keep_address set, the part in angle brackets stays outside the
    // encoded word, where mail software can read it.
    struct header_case {
        const char* prefix;
        const char* value;
        bool keep_address;
        const char* out;
    } cases[] = {
        {"Subject:", "Voicemail", false, "Subject:Voicemail"},
        {"Subject:", "Nachricht f\xc3\xbcr 42", false, "Subject: =?UTF-8?Q?Nachricht_f=C3=BCr_42?="},
        {"Subject:", "a=b?c_d", false, "Subject: =?UTF-8?Q?a=3Db=3Fc=5Fd?="},
        {"From:", "<a@x.example>", true, "From:<a@x.example>"},
        {"From:", "J\xc3\xb6rg <j@x.example>", true, "From: =?UTF-8?Q?J=C3=B6rg_?= <j@x.example>"},
        {"To:", "Subject\r\nBcc: x", false, "To: =?UTF-8?Q?Subject=0D=0ABcc:_x?="},
    };
    for (const header_case& c : cases)
        EXPECT_EQ(encode_header_value(str(c.prefix), str(c.value), c.keep_address).to_string(), c.out) << c.value;

    // Long values fold between encoded words, never inside a character.
    std::string umlauts;
    // Each character is two bytes and encodes to six, =C3=BC, so forty need 240. An encoded word
    // may have 75 characters at most, which forces a split.
    for (int i = 0; i < 40; i++) umlauts += "\xc3\xbc";
    std::string out = encode_header_value(str("Subject:"), str::from(umlauts), false).to_string();
    size_t pos = 0;
    int words = 0;
    while ((pos = out.find("=?UTF-8?Q?", pos)) != std::string::npos) {
        // The opener is ten characters long and ends in a question mark, while the first escape
        // begins with an equals sign. A search starting any earlier would take that pair for the
        // closing mark.
        size_t end = out.find("?=", pos + 10);
        ASSERT_NE(end, std::string::npos);
        std::string word = out.substr(pos + 10, end - pos - 10);
        // A split inside a character would leave a lone =C3 or =BC and a length that is no
        // multiple of six.
        EXPECT_EQ(word.size() % 6, 0u) << word;   // whole =C3=BC pairs only
        pos = end;
        words++;
    }
    EXPECT_GT(words, 1);
    // An address that does not fit goes to a folded line of its own.
    std::string long_name(30, 'n');
    // The encoded name with its prefix takes 56 characters. A space and the 26 of the address
    // would make 83, past the usual 78 for a header line. The space after the fold marks the new
    // line as a continuation.
    std::string from = encode_header_value(str("From:"), str::from(long_name + " \xc3\xa9 <someone.long@example.com>"), true)
                           .to_string();
    EXPECT_NE(from.find("?=\r\n <someone.long@example.com>"), std::string::npos) << from;
}

// The last bracketed part wins, so brackets inside a quoted display name do no harm. A bare
// address gains brackets, and empty text stays empty instead of becoming a null path.
TEST(SmtpHeaders, PathAddressAndPlainToken) {
    struct path_case {
        const char* text;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a@x", "<a@x>"},
        {"<a@x>", "<a@x>"},
        {"Name<a@x>", "<a@x>"},
        {"\"Doe <x>\" <jd@x>", "<jd@x>"},
        {"a <b> <c@x>", "<c@x>"},
    };
    for (const path_case& c : cases) EXPECT_EQ(smtp_path_address(str(c.text)).to_string(), c.out) << c.text;
    email_message m;
    m.user = "alice";
    m.password = "s3cret";
    EXPECT_EQ(smtp_auth_plain_token(m).to_string(), "YWxpY2UAYWxpY2UAczNjcmV0");
    EXPECT_EQ(format_email_date(0).to_string(), "Thu, 01 Jan 1970 00:00:00 -0000");
}

TEST(SmtpHeaders, MessageTextIsDotStuffed) {
    email_message m;
    m.from = "<a@x.example>";
    m.to = "Bob<b@y.example>";
    m.subject = "Voicemail";
    m.content_type = "text/plain";
    m.transfer_encoding = "8bit";
    // Mixes a lone LF, a CR LF and a lone CR; each comes out as CR LF. Every line that starts with
    // a dot gets one more, so "..y" becomes "...y", because a line with a single dot ends the
    // message. Content-Length is 15, the size of the body as given here; its text on the wire has
    // 20 characters before the closing line end.
    m.body = ".\n.x\r\nplain\r..y";
    str header;
    std::string text = smtp_message_text(m, 86400, header).to_string();
    EXPECT_EQ(header.to_string(),
              "From:<a@x.example>\r\nTo:Bob<b@y.example>\r\nSubject:Voicemail\r\n"
              "Date: Fri, 02 Jan 1970 00:00:00 -0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
              "Content-Transfer-Encoding: 8bit\r\nContent-Length: 15\r\n\r\n");
    EXPECT_EQ(text, header.to_string() + "..\r\n..x\r\nplain\r\n...y\r\n.\r\n");
    // This body already ends its last line, so just the closing dot line follows. The body above
    // had no line end and got one first, or the dot would have been joined to its text.
    m.body = "ends\r\n";
    // The header argument is written afresh, not appended to; otherwise it could not match the
    // start of the new text.
    text = smtp_message_text(m, 0, header).to_string();
    EXPECT_EQ(text, header.to_string() + "ends\r\n.\r\n");
}

// What ends an attempt: a 4xx answer is temporary (failed, tried again), a
// 5xx one final (rejected); the reason names the command and the answer,
// never the password; after the text is taken, any answer to QUIT counts
// as delivered.
TEST_F(SmtpEngine, EndStatesAndReasons) {
    // Replies answer the greeting, EHLO, MAIL, RCPT, DATA, the text and QUIT in turn. A user is
    // set in all cases, but a plain "250 ok" to EHLO offers no mechanism, so authentication is
    // skipped except in the 535 case.
    struct end_case {
        const char* name;
        std::vector<const char*> replies;
        int state;
        const char* failure;
    } cases[] = {
        {"421 greeting", {"421 4.3.2 busy, try later\r\n"}, smtp_failed, "greeting refused: 421 4.3.2 busy, try later"},
        {"450 to MAIL", {"220 hi\r\n", "250 ok\r\n", "450-4.2.0 mailbox\r\n450 busy\r\n"}, smtp_failed,
         "MAIL FROM refused: 450-4.2.0 mailbox 450 busy"},
        {"550 to RCPT", {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 5.1.1 no such user\r\n"}, smtp_rejected,
         "RCPT TO refused: 550 5.1.1 no such user"},
        {"535 to AUTH", {"220 hi\r\n", "250-AUTH PLAIN\r\n250 ok\r\n", "535 5.7.8 bad credentials\r\n"},
         smtp_rejected, "authentication refused: 535 5.7.8 bad credentials"},
        {"451 after the text", {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "451 later\r\n"},
         smtp_failed, "message text refused: 451 later"},
        {"500 to QUIT", {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 ok\r\n",
                         "500 what\r\n"},
         smtp_delivered, ""},
    };
    for (const end_case& c : cases) {
        // Kept off so that no TLS step comes between the scripted replies.
        set_setting(s_smtp_starttls, str("false"), false);
        test_support::marked_log log(true);
        smtp_session s;
        s.message.from = "<a@x.example>";
        s.message.to = "<b@y.example>";
        s.message.user = "alice";
        s.message.password = "s3cret";
        s.message.content_type = "text/plain";
        for (const char* r : c.replies) smtp_on_input(s, str(r));
        EXPECT_EQ(s.state, c.state) << c.name;
        // The lines of a longer reply are joined by a space, so "450-4.2.0 mailbox" and "450 busy"
        // become one line of text. A delivered message leaves the reason empty, even after a 500
        // to QUIT.
        EXPECT_EQ(s.failure.to_string(), c.failure) << c.name;
        EXPECT_EQ(s.failure.find("s3cret"), -1) << c.name;
    }
}
