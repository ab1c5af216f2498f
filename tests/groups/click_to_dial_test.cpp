// Click-to-dial links: the personal form, relative links and an absolute
// base, with the user and the number URL-encoded.
#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "groups/click_to_dial.h"

namespace {

class click_to_dial : public config_test {};

TEST_F(click_to_dial, link_forms) {
    int d = add_domain("example.org");
    int u = add_account(d, "41");
    struct link_case {
        const char* root;
        bool personal;
        const char* number;
        const char* link;
    } cases[] = {
        {"https://pbx.example:8443", false, "+49 30", "https://pbx.example:8443/remote_call.htm?user=41%40example.org&dest=%2b49+30"},
        {"-", false, "123", "remote_call.htm?user=41%40example.org&dest=123"},
        {"-", true, "1&2", "pac_remote_call.htm?dest=1%262"},
        {"-", false, "\"><x", "remote_call.htm?user=41%40example.org&dest=%22%3e%3cx"},
    };
    for (const link_case& c : cases) {
        set_setting(s_c2d_root, str(c.root), false);
        EXPECT_EQ(click_to_dial_url(u, str(c.number), c.personal).to_string(), c.link) << c.root << " " << c.number;
    }
}

}  // namespace
