// The spool file format, queueing and the address forms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "core/file.h"
#include "messaging/email_spool.h"
#include "messaging/mime.h"
#include "messaging/system_email.h"

namespace {

// Exercises the path from a send call to a numbered file under spool/ and back into an
// email_message, together with the address and MIME helpers that path relies on. Tests queue
// through enqueue_email, send_user_email or send_system_email, then read spool/NNNNNNN-00.msg and
// parse it with from_spool_text. File numbers are written out literally and start at 1, so a test
// needs an empty spool and its sends in the listed order; an extra send early in a test shifts
// every later number. The Mime test at the end works on strings alone and needs no fixture.
class EmailSpool : public config_test {};

// The number is zero-padded to seven digits, so 2 gives spool/0000002-00.msg.
std::string spool_file(int n) { return read_file(str::format("spool/%07d-00.msg", n), true).to_string(); }

}  // namespace

TEST_F(EmailSpool, FileLinesInOrderAndReadBack) {
    // The first case leaves user, password, domain and encoding empty or 0, and their header lines
    // must be absent altogether. The second sets all four and fixes their order: User, Password
    // and Domain before Subject, the encoding last.
    struct spool_case {
        const char* user;
        const char* password;
        int domain;
        const char* encoding;
        const char* expected_header;
    } cases[] = {
        {"", "", 0, "",
         "From: <a@x.example>\r\nTo: Bob<b@y.example>\r\nSubject: Re: hello: there\r\nContent-Type: text/plain\r\n\r\n"},
        {"alice", "s3cret", 7, "base64",
         "From: <a@x.example>\r\nTo: Bob<b@y.example>\r\nUser: alice\r\nPassword: s3cret\r\nDomain: 7\r\n"
         "Subject: Re: hello: there\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"},
    };
    // Counts the messages queued so far, which is also the number the next assertion expects in
    // the file name.
    int n = 0;
    for (const spool_case& c : cases) {
        n++;
        // The body holds an empty line followed by text shaped like a From header. Reading back
        // must end the headers at the first empty line, or that text would replace the real
        // sender.
        ASSERT_TRUE(enqueue_email(c.domain, str("<a@x.example>"), str("Bob<b@y.example>"), str(c.user),
                                  str(c.password), str("Re: hello: there"), str("text/plain"), str(c.encoding),
                                  str("line 1\r\n\r\nFrom: not a header\r\n")));
        std::string text = spool_file(n);
        EXPECT_EQ(text, std::string(c.expected_header) + "line 1\r\n\r\nFrom: not a header\r\n");
        email_message m;
        m.from_spool_text(str::from(text));
        EXPECT_EQ(m.from.to_string(), "<a@x.example>");
        EXPECT_EQ(m.to.to_string(), "Bob<b@y.example>");
        EXPECT_EQ(m.user.to_string(), c.user);
        EXPECT_EQ(m.password.to_string(), c.password);
        EXPECT_EQ(m.domain, c.domain);
        EXPECT_EQ(m.subject.to_string(), "Re: hello: there");
        EXPECT_EQ(m.transfer_encoding.to_string(), c.encoding);
        EXPECT_EQ(m.body.to_string(), "line 1\r\n\r\nFrom: not a header\r\n");
    }
    // The index keeps the last number handed out, as bare digits with no line end.
    EXPECT_EQ(read_file(str("spool/index.txt")).to_string(), "2");
    // Masking with 0777 drops the file type bits and leaves the permissions. The directory and the
    // message must be open to the owner alone, since the file holds the mail password in plain
    // text.
    struct stat st;
    ASSERT_EQ(stat("spool", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("spool/0000001-00.msg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EmailSpool, HeaderValuesCannotAddLines) {
    // The explicit length 27 takes in the NUL byte and the x after it, which a length found by
    // scanning for NUL would cut off.
    ASSERT_TRUE(enqueue_email(0, str("<a@x.example>"), str("<b@y.example>\r\nBcc: <c@z.example>"), str(),
                              str(), str("Hi\r\nTo: <evil@z.example>\n\0x", 27), str("text/plain"), str(), str("b")));
    email_message m;
    m.from_spool_text(read_file(str("spool/0000001-00.msg")));
    // Each control byte becomes one space, so CR LF leaves two spaces and the would-be Bcc line
    // stays inside the To value.
    EXPECT_EQ(m.to.to_string(), "<b@y.example>  Bcc: <c@z.example>");
    // LF and NUL are replaced separately as well, which gives the two spaces before x.
    EXPECT_EQ(m.subject.to_string(), "Hi  To: <evil@z.example>  x");
    EXPECT_EQ(m.body.to_string(), "b");
}

TEST_F(EmailSpool, EmptySenderOrRecipientWritesNothing) {
    const char* pairs[][2] = {{"", "<b@y.example>"}, {"<a@x.example>", ""}};
    for (const auto& p : pairs) {
        // Created inside the loop so that the count of 1 applies to this pair alone.
        test_support::marked_log log(true);
        EXPECT_FALSE(enqueue_email(0, str(p[0]), str(p[1]), str(), str(), str("s"), str("t"), str(), str()));
        EXPECT_EQ(log.count("Dont send email because To/From header is empty"), 1);
    }
    EXPECT_TRUE(first_spool_file().empty());
}

TEST_F(EmailSpool, FailedWriteAnswersFalseAndLeavesNoFile) {
    // A name that is taken is never overwritten: the queueing fails and the
    // temporary file goes.
    ASSERT_EQ(mkdir("spool", 0700), 0);
    // A directory occupies the name the first message would get, so the finished file cannot be
    // put there.
    ASSERT_EQ(mkdir("spool/0000001-00.msg", 0700), 0);
    EXPECT_FALSE(enqueue_email(0, str("<a@x.example>"), str("<b@y.example>"), str(), str(), str("s"), str("t"),
                               str(), str()));
    EXPECT_EQ(list_directory(str("spool"), false).to_string().find(".new"), std::string::npos);
    // The failed attempt has used up number 1, so the next message goes to number 2 instead of
    // hitting the same name again.
    EXPECT_TRUE(enqueue_email(0, str("<a@x.example>"), str("<b@y.example>"), str(), str(), str("s"), str("t"),
                              str(), str()));
    EXPECT_TRUE(file_not_empty(str("spool/0000002-00.msg")));
}

TEST_F(EmailSpool, ReadingDamagedFiles) {
    // In the third case the extra colon and the space before the value are skipped. CR CR counts
    // as two line ends, so the second one is the empty line that starts the body, while the CR LF
    // inside the body is kept as it stands.
    struct read_case {
        const char* text;
        const char* from;
        const char* subject;
        const char* body;
    } cases[] = {
        {"", "", "", ""},
        {"From: <a@x>", "<a@x>", "", ""},                            // no empty line: no body
        {"From:: <a@x>\nSubject:x\r\rbody\r\n", "<a@x>", "x", "body\r\n"},  // bare CR and LF line ends
        {"  \t\r\nrest", "", "", "rest"},                            // blank line at once
        {"garbage without colon\r\nfrom: lower\r\n\r\n", "", "", ""},  // keys are case-sensitive
    };
    for (const read_case& c : cases) {
        email_message m;
        m.from_spool_text(str(c.text));
        EXPECT_EQ(m.from.to_string(), c.from) << c.text;
        EXPECT_EQ(m.subject.to_string(), c.subject) << c.text;
        EXPECT_EQ(m.body.to_string(), c.body) << c.text;
    }
}

TEST_F(EmailSpool, AddressForms) {
    // The normal form is the display name without quotes or escapes, followed directly by the
    // address in angle brackets. A comma inside quotes belongs to the name, and square brackets
    // around an address are accepted like angle ones.
    struct address_case {
        const char* text;
        const char* normal;   // empty: does not parse
    } cases[] = {
        {"\"Doe, John\" <jd@example.com>", "Doe, John<jd@example.com>"},
        {"jd@example.com", "<jd@example.com>"},
        {" John Doe <jd@example.com> ", "John Doe<jd@example.com>"},
        {"[jd@example.com]", "<jd@example.com>"},
        {"\"Q \\\"x\\\" \\\\\" <q@example.com>", "Q \"x\" \\<q@example.com>"},
        {"\"Doe, John <jd@example.com>", ""},                    // unclosed quote
        {"", ""},
        {"a@b\r\nRCPT TO:<c@d>", ""},                              // control bytes
        {"a@b\x7f", ""},
        {"<<<<<<<<<a@b>>>>>>>>>", ""},                             // nine deep
        {"<<<<<<<<a@b>>>>>>>>", "<a@b>"},                          // eight deep
    };
    for (const address_case& c : cases)
        EXPECT_EQ(normalize_email_address(str(c.text)).to_string(), c.normal) << c.text;
    // The same nesting limit has to hold for 100000 brackets on each side, where the answer is
    // again an empty string.
    std::string deep(100000, '<');
    deep += "a@b" + std::string(100000, '>');
    EXPECT_TRUE(normalize_email_address(str::from(deep)).empty());
    EXPECT_FALSE(is_email_address(str("@x.example")));
    EXPECT_FALSE(is_email_address(str("x.example")));
    EXPECT_TRUE(is_email_address(str("a@x.example")));
    // Brackets are added where they are missing and not doubled where present; empty input stays
    // empty instead of becoming "<>".
    EXPECT_EQ(angle_bracket_address(str("a@b")).to_string(), "<a@b>");
    EXPECT_EQ(angle_bracket_address(str("<a@b>")).to_string(), "<a@b>");
    EXPECT_EQ(angle_bracket_address(str()).to_string(), "");
}

TEST_F(EmailSpool, UserEmailToEachAddress) {
    int d = add_domain("x.example");
    domains.set(d, str("email_from"), str("PBX <pbx@x.example>"), false, false);
    domains.set(d, str("email_user"), str("du"), false, false);
    domains.set(d, str("email_pass"), str("dp"), false, false);
    int a = add_account(d, "41");
    // Semicolons separate the addresses. The space after the first one is trimmed and the empty
    // entries at the end are skipped, so two messages are queued.
    set_extension(a, "email_address", "a@x.example; b@y.example;;");
    // Opened before the first send and kept to the end, so each count of 1 below covers all the
    // sends in this test.
    captured_log log(LOG_EMAIL);
    EXPECT_TRUE(send_user_email(a, str("Subj"), str("text/plain"), str(), str("body")));
    email_message m1, m2;
    m1.from_spool_text(read_file(str("spool/0000001-00.msg")));
    m2.from_spool_text(read_file(str("spool/0000002-00.msg")));
    EXPECT_EQ(m1.to.to_string(), "<a@x.example>");
    EXPECT_EQ(m2.to.to_string(), "<b@y.example>");
    EXPECT_EQ(m1.from.to_string(), "PBX<pbx@x.example>");
    EXPECT_EQ(m1.user.to_string(), "du");
    EXPECT_EQ(m1.domain, d);
    // With the global switch on, the global sender and user take precedence over the domain
    // values, which are still set.
    set_setting(s_email_global, str("true"), false);
    set_setting(s_email_from, str("g@x.example"), false);
    set_setting(s_email_user, str("gu"), false);
    EXPECT_TRUE(send_user_email(a, str("Subj"), str("text/plain"), str(), str("body")));
    email_message m3;
    // Number 3 is the first message of the second send, which also shows that the first send
    // queued exactly two.
    m3.from_spool_text(read_file(str("spool/0000003-00.msg")));
    EXPECT_EQ(m3.from.to_string(), "<g@x.example>");
    EXPECT_EQ(m3.user.to_string(), "gu");

    // A list of blanks and separators holds no address, so the send fails as it would with no
    // destination.
    set_extension(a, "email_address", " ; ");
    EXPECT_FALSE(send_user_email(a, str("S"), str("t"), str(), str("b")));
    EXPECT_EQ(log.count("No valid destination address for sending email to user"), 1);
    EXPECT_FALSE(send_user_email(0, str("S"), str("t"), str(), str("b")));
    EXPECT_EQ(log.count("Cannot send Email to user 0"), 1);
    // The global switch is still on, so clearing the global sender leaves no source; the domain's
    // email_from is not used as a fallback.
    set_setting(s_email_from, str(""), false);
    set_extension(a, "email_address", "a@x.example");
    EXPECT_FALSE(send_user_email(a, str("S"), str("t"), str(), str("b")));
    EXPECT_EQ(log.count("No valid source address for sending email to user"), 1);
}

TEST_F(EmailSpool, SystemEmailsQueueWithPrefixWrapOrAttachment) {
    set_setting(s_email_from, str("pbx@x.example"), false);
    set_setting(s_sys_name, str("Main"), false);
    // The text contains no line break of its own, so a CR LF found in the queued body must come
    // from wrapping. The run of 100 letters is a word with no space to break at.
    std::string long_line(100, 'w');
    long_line = "word " + long_line + " tail tail tail tail tail tail tail tail tail tail tail tail tail tail";
    send_system_email(str("a@x.example; b@y.example"), str("Event"), str::from(long_line), str());
    email_message m1, m2;
    m1.from_spool_text(read_file(str("spool/0000001-00.msg")));
    m2.from_spool_text(read_file(str("spool/0000002-00.msg")));
    EXPECT_EQ(m1.subject.to_string(), "Main: Event");
    EXPECT_EQ(m1.content_type.to_string(), "text/plain");
    EXPECT_EQ(m1.body.to_string(), m2.body.to_string());
    EXPECT_NE(m1.body.to_string().find("\r\n"), std::string::npos);   // wrapped
    // With an empty system name the subject goes out bare, without a leading ": ".
    set_setting(s_sys_name, str(""), false);
    // A non-empty last argument turns the message from text/plain into a multipart one.
    send_system_email(str("a@x.example"), str("Event"), str::from(long_line), str("attached"));
    email_message m3;
    m3.from_spool_text(read_file(str("spool/0000003-00.msg")));
    EXPECT_EQ(m3.subject.to_string(), "Event");
    // The boundary differs from call to call, so the comparison stops after the opening quote, 26
    // characters in.
    EXPECT_EQ(m3.content_type.to_string().substr(0, 26), "multipart/mixed;boundary=\"");
    std::string body = m3.body.to_string();
    EXPECT_EQ(body.substr(0, 48), "This is a multi-part message in MIME format.\r\n\r\n");
    EXPECT_NE(body.find("Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n"),
              std::string::npos);
    // Eight bytes encode to twelve characters with one "=" of padding, and the encoded line is
    // closed with CR LF.
    EXPECT_NE(body.find("YXR0YWNoZWQ=\r\n"), std::string::npos);   // "attached"
    set_setting(s_email_from, str(""), false);
    captured_log log(LOG_EMAIL);
    send_system_email(str("a@x.example"), str("Event"), str("t"), str());
    // The call's result is not checked here; the log line is what shows the missing sender was
    // noticed.
    EXPECT_EQ(log.count("No from address for sending text email"), 1);
    take_system_email_outbox();
}

TEST(Mime, BoundariesAndParts) {
    std::string a = make_mime_boundary().to_string(), b = make_mime_boundary().to_string();
    EXPECT_NE(a, b);
    for (const std::string& x : {a, b}) {
        // The "b-" prefix plus 26 digits or lower-case letters makes 28.
        ASSERT_EQ(x.size(), 28u);
        EXPECT_EQ(x.substr(0, 2), "b-");
        for (size_t i = 2; i < x.size(); i++)
            EXPECT_TRUE((x[i] >= '0' && x[i] <= '9') || (x[i] >= 'a' && x[i] <= 'z')) << x;
    }
    // With normalize set, a lone CR or LF becomes CR LF and an unfinished last line is ended, then
    // one more CR LF closes the part: "a\rb\r\n" gives "a\r\nb\r\n\r\n". Without it the body is
    // copied unchanged before the closing CR LF. An empty body gets the closing CR LF alone, and
    // lines starting with a dot are not altered.
    struct part_case {
        const char* body;
        bool normalize;
        const char* out;
    } cases[] = {
        {"a\n.\r\n..b", true, "Content-Type: t\r\n\r\na\r\n.\r\n..b\r\n\r\n"},
        {"a\rb\r\n", true, "Content-Type: t\r\n\r\na\r\nb\r\n\r\n"},
        {"a\nb", false, "Content-Type: t\r\n\r\na\nb\r\n"},
        {"", true, "Content-Type: t\r\n\r\n\r\n"},
    };
    for (const part_case& c : cases) {
        // The helpers append to the string they are given, so each case needs a fresh one.
        str out;
        mime_append_part(out, str("t"), str(c.body), c.normalize);
        EXPECT_EQ(out.to_string(), c.out) << c.body;
    }
    str out;
    mime_append_boundary(out, str("b-x"));
    mime_append_header(out, str("N"), str("v"));
    // The final boundary differs from the opening one by the two extra dashes at its end.
    mime_append_final_boundary(out, str("b-x"));
    EXPECT_EQ(out.to_string(), "--b-x\r\nN: v\r\n--b-x--\r\n");
}
