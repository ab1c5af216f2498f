// The administrator e-mail gate and the split of the address list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "messaging/frame_hooks.h"
#include "messaging/system_email.h"

namespace {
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
        ASSERT_EQ(sent.size(), c.to.size()) << c.event_setting << " / " << c.list;
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(sent[i].to.to_string(), c.to[i]);
            EXPECT_EQ(sent[i].subject.to_string(), "Subject");
            EXPECT_EQ(sent[i].body.to_string(), "Body\r\n");
            EXPECT_EQ(sent[i].attachment.to_string(), "att");
        }
    }
}
