// The administrator e-mail gate and the split of the address list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "core/file.h"
#include "core/text.h"
#include "messaging/email_spool.h"
#include "messaging/email_service.h"
#include "messaging/system_email.h"

namespace {
// Drives send_admin_email and looks at the result from two ends: the first test reads the mails in
// the outbox, the second reads the files written under spool/. What a send does depends on
// settings, so these are stored before it. The outbox is shared state that outlives a send, which
// is why the tests take its content and thereby empty it.
class AdminEmail : public config_test {};
}  // namespace

TEST_F(AdminEmail, EventSettingAndAddressList) {
    struct mail_case {
        const char* event_setting;
        const char* list;
        std::vector<std::string> to;
    } cases[] = {
        {"true", "a@x.example", {"a@x.example"}},
        {"", " a@x.example ;;b@y.example; ", {"a@x.example", "b@y.example"}},
        {"False", "a@x.example", {"a@x.example"}},   // only exactly "false" stops it
        {"false", "a@x.example", {}},
        {"true", "", {}},
        {"true", " ; ", {}},
    };
    for (const mail_case& c : cases) {
        set_setting(s_email_trunk_change, str(c.event_setting), false);
        set_setting(s_email_list_performance, str(c.list), false);
        send_admin_email(s_email_trunk_change, str("Subject"), str("Body\r\n"), str("att"));
        std::vector<system_email> sent = take_system_email_outbox();
        // Stops the test on a wrong count, because the loop below indexes c.to by the position in
        // sent.
        ASSERT_EQ(sent.size(), c.to.size()) << c.event_setting << " / " << c.list;
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(sent[i].to.to_string(), c.to[i]);
            EXPECT_EQ(sent[i].subject.to_string(), "Subject");
            EXPECT_EQ(sent[i].body.to_string(), "Body\r\n");
            EXPECT_EQ(sent[i].attachment.to_string(), "att");
        }
    }
}

// The administrator mail through the spool: wrapped at 72 columns as plain
// text, unwrapped in its Base64 part when an attachment goes with it, and
// nothing at all without a sender.
TEST_F(AdminEmail, WrappedOrBase64PartsThroughTheSpool) {
    std::string text;
    // Ten words take 6 characters, twenty take 7 and "end" takes 3, together 203. Plain text thus
    // needs at least three lines, and its 272 Base64 characters need four.
    for (int i = 0; i < 30; i++) text += "word" + std::to_string(i) + " ";
    text += "end";
    set_setting(s_email_restart_system, str(""), false);
    set_setting(s_email_list_performance, str("a@x.example"), false);
    set_setting(s_email_from, str("pbx@x.example"), false);
    struct spool_case {
        const char* attachment;
        bool wrapped;
    } cases[] = {{"", true}, {"log line\r\n", false}};
    int n = 0;
    for (const spool_case& c : cases) {
        send_admin_email(s_email_restart_system, str("PBX Start"), str::from(text), str(c.attachment));
        email_message m;
        // Spool files count up from 1 with each mail, so the first case reads spool/0000001-00.msg
        // and the second spool/0000002-00.msg.
        m.from_spool_text(read_file(str::format("spool/%07d-00.msg", ++n), true));
        std::string body = m.body.to_string();
        if (c.wrapped) {
            EXPECT_EQ(m.content_type.to_string(), "text/plain");
            std::string joined;
            size_t start = 0;
            for (;;) {
                size_t end = body.find("\r\n", start);
                std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
                EXPECT_LE(line.size(), 72u) << line;
                // Puts back the blank that a line break replaced. The first line and empty lines,
                // such as the one after a final break, get none.
                joined += (joined.empty() || line.empty() ? "" : " ") + line;
                if (end == std::string::npos) break;
                start = end + 2;
            }
            EXPECT_EQ(joined.substr(0, text.size()), text);
        } else {
            // 28 is the length of the searched text, so the Base64 starts right behind the blank
            // line. It ends at the next boundary, since "-" does not occur in Base64.
            std::string first = body.substr(body.find("Content-Type: text/plain\r\n\r\n") + 28);
            first = first.substr(0, first.find("\r\n--"));
            EXPECT_EQ(base64_decode(str::from(first)).to_string(), text);
            EXPECT_GT(first.find("\r\n"), 71u);   // Base64 lines of 72, the text itself unwrapped
        }
    }
    set_setting(s_email_from, str(""), false);
    captured_log log(LOG_EMAIL);
    send_admin_email(s_email_restart_system, str("PBX Start"), str("x"), str());
    EXPECT_EQ(log.count("No from address for sending text email"), 1);
    // n is 2 by now, so a third mail would have been given this name.
    EXPECT_FALSE(std::filesystem::exists(str::format("spool/%07d-00.msg", n + 1).to_string()));
    take_system_email_outbox();
}
