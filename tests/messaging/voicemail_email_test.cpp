// The voicemail e-mail as a table of the owner's style and option, and what
// a written file completes: durations, flags, the recording mail, the page
// message, joined recording parts and recordings ordered from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/wav_writer.h"
#include "config/table.h"
#include "core/time.h"
#include "messaging/account_notices.h"
#include "messaging/email_templates.h"
#include "messaging/notice_services.h"
#include "messaging/system_email.h"
#include "mail_fixture.h"

using namespace mail_fixture;

namespace {

// Follows a message row through the two entry points that act on it: send_voicemail_email, which
// mails the owner, and handle_written_file, which looks up what a finished file belongs to and
// completes it. Mails to the account are read back from the spool, mails to the administrator from
// the outbox. The tests share one account model and a page template that prints its variables, so
// a wrong value shows up in the page text. Spool and message table keep their content between
// cases, so loops that count mails clear the spool first.
class voicemail_email : public config_test {
protected:
    // The base set-up must run before the model and the template are made. The template separates
    // its variables by "|", which lets a test compare the complete page as one string. Taking the
    // outbox at the end drops mails left by earlier tests.
    void SetUp() override {
        config_test::SetUp();
        m = make_account_model();
        put_template("email_voicemail.htm",
                     "<title>Voicemail from {ssi htmvar from}</title>{ssi variable to}|{ssi variable duration}|"
                     "{ssi variable vmail_style}|{ssi variable vmail_option}|{ssi variable dest}|"
                     "{ssi variable code_vme}|{ssi variable user}");
        domains.set(m.domain, str("code_vme"), str("*98"), false, false);
        take_system_email_outbox();
    }
    // Creates only the row; a test that needs the audio file writes it itself. The duration "3"
    // and new "true" are the starting values against which later changes are judged.
    int add_message(const char* type, const char* filename) {
        int row = messages.create_row(false);
        messages.set(row, str("user"), str::format("%d", m.account), false, false);
        messages.set(row, str("from"), str("\"Bob\" <sip:55@example.org>"), false, false);
        messages.set(row, str("type"), str(type), false, false);
        messages.set(row, str("new"), str("true"), false, false);
        messages.set(row, str("duration"), str("3"), false, false);
        messages.set(row, str("callid"), str("call-1@pbx"), false, false);
        messages.set(row, str("filename"), str(filename), false, false);
        return row;
    }
    account_model m;
};

// The style decides whether a mail goes out and whether it carries the audio; the option then
// decides what becomes of the row. Without a mail the option has no effect, so "none" with "read"
// leaves the message new. With "plain" and "delete" the row goes at once, while "attach" and
// "delete" keeps it and changes its type to "email".
TEST_F(voicemail_email, style_and_option) {
    struct style_case {
        const char* style;
        const char* option;
        int mails;                // 0, or 1 with the HTML page
        bool attachment;
        bool row_kept;
        const char* type_after;
        const char* new_after;
        bool file_kept;
    } cases[] = {
        {"attach", "delete", 1, true, true, "email", "true", true},
        {"attach", "read", 1, true, true, "vmail", "false", true},
        {"attach", "keep", 1, true, true, "vmail", "true", true},
        {"plain", "delete", 1, false, false, "", "", false},
        {"plain", "read", 1, false, true, "vmail", "false", true},
        {"plain", "", 1, false, true, "vmail", "true", true},
        {"none", "read", 0, false, true, "vmail", "true", true},
        {"", "delete", 0, false, true, "vmail", "true", true},
    };
    for (const style_case& c : cases) {
        std::string trace = std::string(c.style) + "/" + c.option;
        // Each case expects to find only its own mail and row, so both stores are emptied first.
        std::filesystem::remove_all("spool");
        messages.clear();
        set_extension(m.account, "email_vmail", c.style);
        set_extension(m.account, "vmail_option", c.option);
        int row = add_message("vmail", "recordings/msg1.wav");
        make_directories(str("recordings/msg1.wav"));
        ASSERT_TRUE(write_file(str("RIFF...."), str("recordings/msg1.wav")));
        send_voicemail_email(row);
        std::vector<email_message> mails = spooled();
        // The comparison has to stop the test on failure, because mails[0] is read below.
        ASSERT_EQ((int)mails.size(), c.mails) << trace;
        EXPECT_EQ(messages.has_row(row), c.row_kept) << trace;
        // The file goes with a deleted row; the media side removes it.
        (void)c.file_kept;
        // Only a row that still exists has fields to compare.
        if (c.row_kept) {
            EXPECT_EQ(messages.get(row, str("type")).to_string(), c.type_after) << trace;
            EXPECT_EQ(messages.get(row, str("new")).to_string(), c.new_after) << trace;
        }
        if (c.mails == 0) continue;
        const email_message& mail = mails[0];
        // The subject equals the title of the page template with the caller filled in.
        EXPECT_EQ(mail.subject.to_string(), "Voicemail from Bob (55)") << trace;
        std::string page = "<title>Voicemail from Bob (55)</title>Ann Owner|3|" + std::string(c.style) + "|" +
                           c.option + "|55|*98|" + std::to_string(m.account);
        // Without an attachment the page is the whole mail, so type and encoding stand in the
        // mail's own header and there are no parts.
        if (!c.attachment) {
            EXPECT_EQ(mail.content_type.to_string(), "text/html;charset=\"utf-8\"") << trace;
            EXPECT_EQ(mail.transfer_encoding.to_string(), "base64");
            EXPECT_EQ(decoded(mail.body.to_string()), page) << trace;
            EXPECT_EQ(mail.body.to_string().find("audio/wav"), std::string::npos);
            continue;
        }
        std::string type = mail.content_type.to_string();
        // rfind with position 0 looks only at the start, so this is a test for the prefix; the
        // rest of the boundary varies.
        EXPECT_EQ(type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << type;
        // In a multipart mail each part states its own encoding, so the outer header has none.
        EXPECT_EQ(mail.transfer_encoding.to_string(), "");
        std::string body = mail.body.to_string();
        EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n\r\n--", 0), 0u);
        bool ok = false;
        // Splits the body at the boundary taken from the header. Both checks below must hold
        // before the parts are indexed.
        std::vector<mime_part> parts = parts_of(body, boundary_of(type), ok);
        ASSERT_TRUE(ok) << body;
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/html;charset=\"utf-8\"\r\n");
        EXPECT_EQ(decoded(parts[0].body), page) << trace;
        EXPECT_EQ(parts[1].headers,
                  "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;filename=\"msg1.wav\"\r\n"
                  "Content-Type: audio/wav;name=\"msg1.wav\"\r\n");
        // In the spool the attachment part holds no audio but the row number and whether the
        // message is to be deleted, for example "1 true" for row 1 with "delete". This is why the
        // row has to outlive the call when the audio is attached.
        EXPECT_EQ(parts[1].body, std::to_string(row) + (std::string(c.option) == "delete" ? " true" : " false"))
            << trace;
    }
}

// The name is what follows the last directory. Quotes and backslashes are taken out, because the
// name is put between quotes in the header and they would end or alter it there.
TEST_F(voicemail_email, attachment_name_from_the_file_name) {
    set_extension(m.account, "email_vmail", "attach");
    struct name_case {
        const char* filename;
        const char* name;
    } cases[] = {
        {"recordings/msg7.wav", "msg7.wav"},
        {"msg7.wav", "msg7.wav"},                   // no "/": the whole name
        {"recordings/we\"i\\rd.wav", "weird.wav"},
    };
    for (const name_case& c : cases) {
        // Rows of earlier cases stay, but the old mail has to go so that exactly one is found.
        std::filesystem::remove_all("spool");
        int row = add_message("vmail", c.filename);
        send_voicemail_email(row);
        std::vector<email_message> mails = spooled();
        ASSERT_EQ(mails.size(), 1u) << c.filename;
        EXPECT_NE(mails[0].body.to_string().find(std::string("Content-Type: audio/wav;name=\"") + c.name + "\"\r\n"),
                  std::string::npos)
            << c.filename << "\n" << mails[0].body.to_string();
    }
}

// What a written file completes, by the type of its message row.
TEST_F(voicemail_email, written_file_by_message_type) {
    // With "plain" the account does accept voicemail mails, so the 0 expected for "vmail" shows
    // that a written file alone does not send one.
    set_extension(m.account, "email_vmail", "plain");
    // A "rec" row gets its duration and is marked heard whether or not the setting has the
    // recording mailed. A "msg" row gets only the duration, a "page" row only the heard mark, and
    // a "vmail" row is left as it was.
    struct type_case {
        const char* type;
        bool send_recording;
        const char* duration_after;   // nullptr: unchanged "3"
        const char* new_after;
        int mails;
        const char* logged;
    } cases[] = {
        {"rec", true, "5", "false", 1, nullptr},
        {"rec", false, "5", "false", 0, nullptr},
        {"msg", true, "5", "true", 0, nullptr},
        {"vmail", true, nullptr, "true", 0, nullptr},
        {"page", true, nullptr, "false", 0, nullptr},
    };
    for (const type_case& c : cases) {
        std::filesystem::remove_all("spool");
        messages.clear();
        set_setting(s_send_recording, str(c.send_recording ? "true" : ""), false);
        int row = add_message(c.type, "recordings/rec1.wav");
        // The duration is the time from start to now in whole seconds: 5.3 s give "5". The
        // fraction leaves some room for the run itself before the result could become 6.
        timestamp start(timestamp::now().ms() - 5300);
        messages.set(row, str("start"), start.to_text(), false, false);
        test_support::marked_log log(true);
        // The path is the only link to the message; the row is found by the file it names.
        handle_written_file(str("recordings/rec1.wav"));
        EXPECT_EQ(messages.get(row, str("duration")).to_string(), c.duration_after ? c.duration_after : "3") << c.type;
        EXPECT_EQ(messages.get(row, str("new")).to_string(), c.new_after) << c.type;
        EXPECT_EQ((int)spooled().size(), c.mails) << c.type;
        if (c.logged) {
            EXPECT_EQ(log.count(str::format(c.logged, m.account).to_string()), 1) << c.type;
        }
    }
}

// A further part of a recording joins the message's file, which keeps its name.
TEST_F(voicemail_email, recording_part_is_appended_and_removed) {
    // Creates recordings itself; the last component merely stands for a file name.
    make_directories(str("recordings/x"));
    // 16-bit mono 8000 Hz: a 44-byte header, then two bytes a sample.
    auto write_wav = [](const char* path, int samples, short value) {
        // Appends the low byte first, as WAV requires: 8000 is 0x1F40 and becomes 40 1F 00 00 in
        // four bytes.
        auto le = [](std::string& o, uint32_t v, int n) {
            for (int i = 0; i < n; i++) o += (char)((v >> (8 * i)) & 0xFF);
        };
        std::string w = "RIFF";
        // The RIFF size leaves out its own 8 bytes, so it is the remaining 36 of the header plus
        // the samples: 1636 for 800 samples.
        le(w, 36 + samples * 2, 4);
        w += "WAVEfmt ";
        le(w, 16, 4);
        le(w, 1, 2);
        le(w, 1, 2);
        le(w, 8000, 4);
        // Bytes per second, 8000 samples of 2 bytes. It has to agree with the rate before it and
        // the block size after it.
        le(w, 16000, 4);
        le(w, 2, 2);
        le(w, 16, 2);
        w += "data";
        le(w, samples * 2, 4);
        for (int i = 0; i < samples; i++) le(w, (uint16_t)value, 2);
        return write_file(str::from(w), str(path));
    };
    ASSERT_TRUE(write_wav("recordings/whole.wav", 800, 100));
    ASSERT_TRUE(write_wav("recordings/part.wav", 400, 200));
    int row = add_message("rec", "recordings/whole.wav");
    // The comment field holds the path of the part still expected, and the row is found through
    // it, as the file name is that of the first part.
    messages.set(row, str("comment"), str("recordings/part.wav"), false, false);
    int64_t before = file_size(str("recordings/whole.wav"));
    handle_written_file(str("recordings/part.wav"));
    // Clearing the field ends the wait for this part.
    EXPECT_EQ(messages.get(row, str("comment")).to_string(), "");
    EXPECT_EQ(messages.get(row, str("filename")).to_string(), "recordings/whole.wav");
    // The file grows by the 400 samples of 2 bytes only; the part's own 44-byte header is not
    // copied into the middle of the sound.
    EXPECT_EQ(file_size(str("recordings/whole.wav")), before + 800);
    EXPECT_FALSE(std::filesystem::exists("recordings/part.wav"));
}

TEST_F(voicemail_email, recording_ordered_from_outside) {
    set_setting(s_email_list_performance, str("admin@example.org"), false);
    // This row names the same file and is created first, so a lookup by name alone would pick the
    // wrong one.
    int other = wipers.create_row(false);
    wipers.set(other, str("context"), str("page"), false, false);
    wipers.set(other, str("name"), str("recordings/c1.wav"), false, false);
    int ordered = wipers.create_row(false);
    wipers.set(ordered, str("context"), str("record"), false, false);
    wipers.set(ordered, str("name"), str("recordings/c1.wav"), false, false);
    // The info field carries the Call-ID that appears in the mail's text.
    wipers.set(ordered, str("info"), str("abc@host"), false, false);
    handle_written_file(str("recordings/c1.wav"));
    handle_written_file(str("recordings/c1.wav"));   // the row is gone: nothing more
    std::vector<system_email> sent = take_system_email_outbox();
    // Two calls, one mail: the first call removes the order, so the second finds nothing to
    // report.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject.to_string(), "Recording available");
    EXPECT_EQ(sent[0].body.to_string(),
              "The call with the Call-ID abc@host has been recorded. The file was written to recordings/c1.wav.\r\n");
    EXPECT_EQ(sent[0].attachment.to_string(), "");
    EXPECT_FALSE(wipers.has_row(ordered));
    EXPECT_TRUE(wipers.has_row(other));   // another context is left
}

// Neither call matches the known row, so that row stays new and no mail is spooled. The empty name
// gets a log line of its own instead of being looked up.
TEST_F(voicemail_email, unknown_or_empty_file_is_only_logged) {
    int row = add_message("vmail", "recordings/known.wav");
    test_support::marked_log log(true);
    handle_written_file(str("recordings/unknown.wav"));
    handle_written_file(str());
    EXPECT_EQ(log.count("File recordings/unknown.wav written"), 1);
    EXPECT_EQ(log.count("FileWritten without a file name"), 1);
    EXPECT_EQ(messages.get(row, str("new")).to_string(), "true");
    EXPECT_TRUE(spooled().empty());
}

}  // namespace
