// The mailbox's notification services: the MailboxFile post to an outside
// server, the message-waiting calls to cell phones, and the Diversion value
// of a redirected call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/loopback_collector.h"
#include "config/table.h"
#include "messaging/account_notices.h"
#include "calls/call_diversion.h"
#include "messaging/mailbox_services.h"
#include "messaging/notice_services.h"
#include "mail_fixture.h"

using namespace mail_fixture;

namespace {

// Tests reach the account through m, whose rows are made after the base SetUp has run. The
// expectations below rely on it being extension 41 in the domain example.org.
class mailbox_services : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        m = make_account_model();
    }
    account_model m;
};

// One post per new file with the SOAP action and escaped values.
TEST_F(mailbox_services, mailbox_file_post) {
    loopback_collector server;
    // The setting holds the address of the local server, so the server has to exist before this
    // line. The same setting switches posting off when it is emptied at the end of the test.
    set_setting(s_soap_mailbox_file, str(server.url("/files/new").c_str()), false);
    post_mailbox_file(str("a&b<c>@host"), str("recordings/msg\"1\".wav"), str("mailbox"));
    std::string request = server.receive_request();
    ASSERT_FALSE(request.empty()) << "no post reached the server";
    // rfind with position 0 can match only at the start, so this is a starts-with test. The minor
    // HTTP version is left open.
    EXPECT_EQ(request.rfind("POST /files/new HTTP/1.", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nSOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n"), std::string::npos) << request;
    // The 4 skips the blank line that ends the header. Without one, npos + 4 wraps to 3 and nearly
    // the whole request would be taken as the body.
    std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_NE(body.find("<sns:MailboxFile><CallID>a&amp;b&lt;c&gt;@host</CallID><File>recordings/msg&quot;1&quot;.wav"
                        "</File><Purpose>mailbox</Purpose></sns:MailboxFile>"),
              std::string::npos)
        << body;
    EXPECT_FALSE(server.connection_within(300)) << "a second post";

    // A written voicemail file is posted with its message's Call-ID.
    int row = messages.create_row(false);
    messages.set(row, str("user"), str::format("%d", m.account), false, false);
    messages.set(row, str("type"), str("vmail"), false, false);
    messages.set(row, str("callid"), str("cid-9"), false, false);
    messages.set(row, str("filename"), str("recordings/msg9.wav"), false, false);
    // Only the path is handed over, so the message has to be found by its "filename" column. The
    // Call-ID then comes from that row.
    handle_written_file(str("recordings/msg9.wav"));
    request = server.receive_request();
    EXPECT_NE(request.find("<CallID>cid-9</CallID><File>recordings/msg9.wav</File><Purpose>mailbox</Purpose>"),
              std::string::npos)
        << request;

    // A page message goes to the owner's phones and is not posted.
    int page = messages.create_row(false);
    messages.set(page, str("user"), str::format("%d", m.account), false, false);
    messages.set(page, str("type"), str("page"), false, false);
    messages.set(page, str("filename"), str("recordings/page1.wav"), false, false);
    handle_written_file(str("recordings/page1.wav"));
    // The setting still points to the server here, so the silence comes from the message type
    // "page" and not from a lacking address.
    EXPECT_FALSE(server.connection_within(500)) << "a page message was posted";
    EXPECT_EQ(messages.get(page, str("new")).to_string(), "false");

    // Without the setting nothing is sent.
    set_setting(s_soap_mailbox_file, str(""), false);
    post_mailbox_file(str("x"), str("y"), str("record"));
    // The same file was posted above, so the emptied setting is the only difference.
    handle_written_file(str("recordings/msg9.wav"));
    EXPECT_FALSE(server.connection_within(500));
}

TEST_F(mailbox_services, cell_phones_called_for_a_new_message) {
    set_setting(s_cellphone_timeout, str("33"), false);
    // Rows are added in the order of the calls to this helper, and the checks below expect the
    // phone calls in that same order.
    auto add_cell = [&](int account, const char* number) {
        int r = cells.create_row(false);
        cells.set(r, str("user"), str::format("%d", account), false, false);
        cells.set(r, str("number"), str(number), false, false);
    };
    // The second account shares the domain, so its number 0999 stays out only if the phones are
    // selected by account.
    int other = add_account(m.domain, "42");
    // The cell phones are reached over a trunk of the account's dial plan.
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("name"), str("carrier"), false, false);
    trunks.set(trunk, str("domain"), str::format("%d", m.domain), false, false);
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("plan"), false, false);
    // The rows are chained by row number: the account names the plan, the entry carries the plan
    // in "id" and the trunk in "trunk".
    users.set(m.account, str("dial_plan"), str::format("%d", plan), false, false);
    int entry = dial_plan_entry.create_row(false);
    dial_plan_entry.set(entry, str("id"), str::format("%d", plan), false, false);
    dial_plan_entry.set(entry, str("preference"), str("1"), false, false);
    dial_plan_entry.set(entry, str("trunk"), str::format("%d", trunk), false, false);
    dial_plan_entry.set(entry, str("pattern"), str("*"), false, false);
    add_cell(m.account, "01701234");
    add_cell(other, "0999");
    add_cell(m.account, "01705678");
    // Just the exact lower-case "true" switches the calls on; "TRUE" counts as off.
    struct mwi_case {
        const char* cell_mwi;
        size_t calls;
    } cases[] = {{"", 0}, {"false", 0}, {"TRUE", 0}, {"true", 2}};
    for (const mwi_case& c : cases) {
        // Calls of the case before would be counted again if the table were not emptied.
        cobjs.clear();
        set_extension(m.account, "cell_mwi", c.cell_mwi);
        call_cell_phones_for_mwi(m.account);
        std::vector<int32_t> calls = cobjs.select(str("type"), str("caller"), 100, 0, false);
        // An assertion that stops the test, as calls[0] and calls[1] are indexed below.
        ASSERT_EQ(calls.size(), c.calls) << c.cell_mwi;
        for (size_t i = 0; i < calls.size(); i++) {
            int cobj = calls[i];
            EXPECT_EQ(cobjs.get(cobj, str("is")).to_string(), "mwi");
            EXPECT_EQ(cobjs.get(cobj, str("i2")).to_string(), "33");
            EXPECT_EQ(cobjs.get(cobj, str("i1")).to_string(), std::to_string(m.account));
            EXPECT_NE(cobjs.get(cobj, str("from")).to_string().find("sip:41@example.org"), std::string::npos);
        }
        if (c.calls == 2) {
            EXPECT_EQ(cobjs.get(calls[0], str("i3")).to_string(), "01701234");
            EXPECT_EQ(cobjs.get(calls[0], str("to")).to_string(), "<sip:01701234@example.org>");
            EXPECT_EQ(cobjs.get(calls[1], str("i3")).to_string(), "01705678");
        }
    }
}

TEST_F(mailbox_services, diversion_value_of_a_redirected_call) {
    int cobj = cobjs.create_row(false);
    set_setting(s_diversion_style, str(""), false);
    cobj_set_diversion(cobj, m.account, str("deflection"));
    EXPECT_EQ(cobjs.get(cobj, str("diversion")).to_string(), "<tel:41>;reason=deflection;screen=no;privacy=off");
    set_setting(s_diversion_style, str("sip"), false);
    cobj_set_diversion(cobj, m.account, str("deflection"));
    std::string v = cobjs.get(cobj, str("diversion")).to_string();
    // Text in front of the "<" is allowed in this style, but the rest must match to the end. The
    // row still held the tel value, so appending instead of replacing would fail here.
    EXPECT_EQ(v.substr(v.find('<')), "<sip:41@example.org>;reason=deflection;screen=no;privacy=off") << v;
}

}  // namespace
