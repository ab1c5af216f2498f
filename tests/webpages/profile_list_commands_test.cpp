// The button-profile, mailbox, call-history, queue and small list commands
// as the page evaluator runs them.
#include "webpages/profile_list_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "page_commands_fixture.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"
#include "webpages/translation.h"

namespace {

// Runs single page commands through out and checks the text they print for rows placed in the
// tables. What a command shows depends on the session's rights and on variables such as domain, id
// and button, so a test sets these before the call and changes them to see another view. Several
// tests read the same foreign row as a domain administrator and as the system administrator. Each
// test ends by checking that the log names no unknown command.
class profile_list_commands : public page_test::list_fixture {
protected:
    // Columns and session variables take text, so row numbers pass through here.
    std::string n(int v) { return std::to_string(v); }
};

TEST_F(profile_list_commands, button_editor_options_and_foreign_profiles) {
    int d = add(domains, {{"name", "a.example"}});
    int other = add(domains, {{"name", "b.example"}});
    int mine = add(button_lists, {{"name", "Desk"}, {"domain", n(d)}});
    int theirs = add(button_lists, {{"name", "Theirs"}, {"domain", n(other)}});
    add(buttons, {{"profile", n(mine)}, {"number", "1"}, {"type", "line"}, {"parameter", "x"}});
    add(buttons, {{"profile", n(theirs)}, {"number", "1"}, {"type", "speed"}, {"parameter", "secret"}});
    // The translation shows that the label is looked up: "Line" becomes "Line key", and the third
    // part of line=Line=1 follows it, which gives "Line key 1".
    set_translation(str("buttons"), str("Line"), str("en"), str("Line key"));
    set("domain", n(d));
    set("button", n(mine));
    // Domain and button are set after the session is opened, because the commands read them from
    // it.
    with_session(1);
    set("domain", n(d));
    set("button", n(mine));
    std::string rows = out("button_show buttons line=Line=1 dnd");
    EXPECT_NE(rows.find("<option value=\"line\" selected=\"selected\">Line key 1</option>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("<option value=\"dnd\">"), std::string::npos) << rows;
    // One key is written as number, type and parameter, each followed by a semicolon. The end is a
    // backslash and the letter n, two characters and not a line break.
    EXPECT_EQ(out("button_profile_txt"), "1;line;x;\\n");
    // Another domain's profile is shown as none to a domain administrator.
    set("button", n(theirs));
    rows = out("button_show buttons speed");
    EXPECT_EQ(rows.find("secret"), std::string::npos) << rows;
    EXPECT_EQ(out("button_profile_txt"), "");
    with_session(0);
    set("domain", n(d));
    set("button", n(theirs));
    // The same profile under system administrator rights, which shows that the text was held back
    // above and not missing.
    EXPECT_NE(out("button_show buttons speed").find("value=\"secret\""), std::string::npos);
    // The profile list.
    set("filename", "dom_buttons.htm");
    EXPECT_NE(out("button_list dom_buttons_edit.htm").find(">Desk</td>"), std::string::npos);
    // An expected empty output proves little if the command is not known; this check rules that
    // out.
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(profile_list_commands, user_keys_dnd_domain_and_counters) {
    int d = add(domains, {{"name", "a.example"}});
    int ext = add(extensions, {{"dnd", "true"}});
    int account = add(users, {{"type", "extensions"}, {"id", n(ext)}, {"domain", n(d)}});
    // A profile with "user" filled in holds the keys of one account, and button_user finds it
    // through the session's id.
    int p = add(button_lists, {{"name", ""}, {"domain", n(d)}, {"user", n(account)}});
    add(buttons, {{"profile", n(p)}, {"number", "2"}, {"type", "speed"}, {"parameter", "mine"}});
    with_session(2);
    // The session has no id yet, so there is no extension whose state could choose between the two
    // words.
    EXPECT_EQ(out("dnd On Off"), "");
    set("id", n(account));
    set("domain", n(d));
    EXPECT_NE(out("button_user buttons speed=Speed").find("value=\"mine\""), std::string::npos);
    // The first word is printed for "true", the second for "false".
    EXPECT_EQ(out("dnd On Off"), "On");
    extensions.set(ext, str("dnd"), str("false"), false, false);
    EXPECT_EQ(out("dnd On Off"), "Off");
    EXPECT_EQ(out("domain"), "a.example");
    domains.set(d, str("name"), str("a<b>\"c"), false, false);
    // The domain name is escaped on output, as it would otherwise end up in the page as markup.
    EXPECT_EQ(out("domain"), "a&lt;b&gt;&quot;c");
    sip_transmit = 12;
    sip_receive = 34;
    EXPECT_EQ(out("packet_stat"), "Tx: 12 Rx: 34");
    EXPECT_EQ(out("reset_ip_cache"), "");
    // An extension's page without a chosen queue: no queue rows.
    EXPECT_EQ(out("queue_list connected ringing other"), "");
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(profile_list_commands, mailbox_and_call_history) {
    int d = add(domains, {{"name", "a.example"}});
    add(cdrt, {{"d", n(d)}, {"f", "<sip:1@a.example>"}, {"t", "<sip:2@a.example>"}, {"s", "1797206400"}});
    add(cdrt, {{"d", "99"}, {"f", "<sip:3@a.example>"}, {"t", "<sip:4@a.example>"}, {"s", "1797206400"}});
    set("domain", n(d));
    std::string by_domain = out("call_history domain"), all = out("call_history");
    // Each call is printed on a line of its own, so line breaks count the calls. With the argument
    // "domain" the call of domain 99 is left out; without it both appear.
    EXPECT_EQ(std::count(by_domain.begin(), by_domain.end(), '\n'), 1) << by_domain;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all;
    // No users row: no mailbox rows even when a message names the id.
    add(messages, {{"user", "77"}, {"start", "1797206400"}});
    set("id", "77");
    EXPECT_EQ(out("mailbox"), "");
    // Unlike mailbox, this command lists the message by the id alone, without an account row, and
    // its link leads back to the current page.
    EXPECT_NE(out("pac_mailbox").find("test.htm?msgdel="), std::string::npos);
    EXPECT_EQ(out("wavlink personal1"), "");
    EXPECT_EQ(out("wavfile personal1"), "");
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(profile_list_commands, queue_history_limit_and_domain) {
    int d = add(domains, {{"name", "a.example"}});
    int other = add(domains, {{"name", "b.example"}});
    int mine = add(users, {{"type", "acds"}, {"domain", n(d)}});
    int theirs = add(users, {{"type", "acds"}, {"domain", n(other)}});
    // Each call starts a minute after the one before, so number 139 is the newest and 100 the
    // oldest.
    for (int i = 0; i < 40; i++)
        add(cdri, {{"u", n(mine)}, {"s", n(1797206400 + 60 * i) + ".0"}, {"f", "<sip:" + n(100 + i) + "@a>"}});
    add(cdri, {{"u", n(theirs)}, {"s", "1797206400.0"}, {"f", "<sip:secret@b>"}});
    auto rows = [](const std::string& text) { return (int)std::count(text.begin(), text.end(), '\n'); };
    struct limit_case {
        const char* setting;
        // An empty setting and one that is not a number both fall back to 30 rows. A 0 is taken
        // literally and shows none, and 100 ends at the 40 calls there are.
        int rows;
    } limits[] = {{"", 30}, {"ten", 30}, {"5", 5}, {"0", 0}, {"100", 40}};
    with_session(1);
    set("domain", n(d));
    EXPECT_EQ(out("queue_history"), "");   // no id
    set("id", n(mine));
    for (const limit_case& c : limits) {
        set_setting_raw(s_cdr_list_size, str(c.setting));
        EXPECT_EQ(rows(out("queue_history")), c.rows) << "cdr_list_size \"" << c.setting << "\"";
    }
    set_setting_raw(s_cdr_list_size, str("2"));
    std::string two = out("queue_history");
    EXPECT_LT(two.find("sip:139@a"), two.find("sip:138@a")) << two;   // newest first
    // A domain administrator never sees another domain's group, whatever id
    // the session holds; the system administrator does.
    set("id", n(theirs));
    EXPECT_EQ(out("queue_history"), "");
    set("id", "999");
    // There is no account row 999, and the result is empty just as for a foreign group.
    EXPECT_EQ(out("queue_history"), "");
    with_session(0);
    set("id", n(theirs));
    EXPECT_NE(out("queue_history").find("sip:secret@b"), std::string::npos);
    // Returns the setting to empty, the value with which the limits began, so that the limit of 2
    // does not outlast this test.
    set_setting_raw(s_cdr_list_size, str());
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

}  // namespace
