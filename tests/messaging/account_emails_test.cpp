// The account notification e-mails: when each one goes, the values its
// template sees, the missed-call mail with its related images, the status
// mail's registration table, the black-list mails, and the shipped
// templates with hostile values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/registration_query.h"
#include "config/table.h"
#include "core/time.h"
#include "config/branding.h"
#include "messaging/account_notices.h"
#include "messaging/blacklist_notices.h"
#include "messaging/email_templates.h"
#include "messaging/voice_messages.h"
#include "mail_fixture.h"
#include "config/time_zones.h"

using namespace mail_fixture;

namespace {

class account_emails : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        m = make_account_model();
        // Emptied after the model is built, so that requests recorded during the building cannot
        // enter the counts of a test.
        messaging_requests.clear();
    }
    account_model m;
};

// The HTML of a single-part template mail, checking its form.
std::string html_of(const email_message& mail) {
    // The checks are EXPECT and not ASSERT because ASSERT may stand only in a function returning
    // void; after a failed check the decoded text is still returned, so the caller's comparison
    // runs too.
    EXPECT_EQ(mail.content_type.to_string(), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(mail.transfer_encoding.to_string(), "base64");
    EXPECT_TRUE(recipe_lines(mail.body.to_string())) << mail.body.to_string();
    return decoded(mail.body.to_string());
}

// Every kind goes only with an address and its switch not "false".
TEST_F(account_emails, each_mail_needs_an_address_and_its_switch) {
    put_template("email_mb_full.htm", "<title>full {ssi htmvar extension}</title>{ssi variable num}");
    put_template("email_missed.htm", "<title>missed</title>");
    put_template("email_extstatus.htm", "<title>status</title>");
    put_template("email_black_call.htm", "<title>black</title>");
    int cobj = cobjs.create_row(false);
    cobjs.set(cobj, str("from"), str("<sip:55@example.org>"), false, false);
    // A row ties a switch column to the call it governs. The lambdas hold the model and call
    // object by reference and run after the columns are set. A null log_line means that the log is
    // not checked for that kind.
    struct kind {
        const char* column;
        std::function<void()> send;
        const char* log_line;
    } kinds[] = {
        {"email_mb_full", [&] { send_mailbox_full_email(m.account, 7); }, "Sent mailbox full email for extension 41"},
        {"email_missed", [&] { send_missed_call_email(m.account, cobj); }, nullptr},
        {"email_status", [&] { send_extension_status_email(m.account); }, nullptr},
        {"email_black_call", [&] { send_extension_blacklist_email(m.account, cobj, str("55")); },
         "Sent call dropped due to blacklisted number email for extension 41"},
    };
    // Only the exact text "false" switches a mail off: an empty value and "False" both leave it
    // on. A list of bare separators such as ";;" counts as no address, so even "true" sends
    // nothing.
    struct switch_case {
        const char* address;
        const char* value;
        bool sent;
    } cases[] = {
        {"owner@example.org", "", true},
        {"owner@example.org", "true", true},
        {"owner@example.org", "False", true},
        {"owner@example.org", "false", false},
        {"", "true", false},
        {";;", "true", false},
    };
    for (const kind& k : kinds) {
        for (const switch_case& c : cases) {
            // The spool outlives one pass of the loop; without the removal the mails of earlier
            // cases would be counted again.
            std::filesystem::remove_all("spool");
            set_extension(m.account, "email_address", c.address);
            set_extension(m.account, k.column, c.value);
            test_support::marked_log log(true);
            k.send();
            EXPECT_EQ(spooled().size(), c.sent ? 1u : 0u) << k.column << " / " << c.address << " / " << c.value;
            if (k.log_line) {
                EXPECT_EQ(log.count(k.log_line), c.sent ? 1 : 0) << k.column;
            }
        }
    }
    // Every request is written down, sent or not.
    EXPECT_EQ(std::count(messaging_requests.begin(), messaging_requests.end(),
                         str::format("send_extension_status_email %d 0", m.account)),
              6);
}

TEST_F(account_emails, mailbox_full_and_black_list_values) {
    // Values are read in two ways: htmvar writes markup characters as entities, variable writes
    // the value as it stands. The brackets around help keep its edges visible in the comparison.
    put_template("email_mb_full.htm",
                 "<title>Mailbox {ssi htmvar extension} full</title>{ssi variable name}|{ssi variable num}|"
                 "[{ssi variable help}]");
    put_template("email_black_call.htm",
                 "<title>Blocked {ssi htmvar num}</title>{ssi variable extension}|{ssi variable name}|{ssi variable num}");
    send_mailbox_full_email(m.account, 12);
    // The call object is 0, and the mail is still made from the number alone. The angle brackets
    // in it show the two directives apart: entities in the title, plain characters in the body.
    send_extension_blacklist_email(m.account, 0, str("+4930<1>"));
    std::vector<email_message> mails = spooled();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to.to_string(), "Owner<owner@example.org>");
    EXPECT_EQ(mails[0].from.to_string(), "<pbx@example.org>");
    EXPECT_EQ(mails[0].subject.to_string(), "Mailbox 41 full");
    // Read from the brand table and not spelled out, so the comparison holds for whatever text the
    // brand has there.
    std::string help = get_brand_string(186).to_string();
    EXPECT_EQ(html_of(mails[0]), "<title>Mailbox 41 full</title>Ann Owner|12|[" + help + "]");
    EXPECT_EQ(mails[1].subject.to_string(), "Blocked +4930&#60;1&#62;");
    EXPECT_EQ(html_of(mails[1]), "<title>Blocked +4930&#60;1&#62;</title>41|Ann Owner|+4930<1>");
}

// Both black-list mails read in their reader's language: the extension's,
// and the domain's for the domain's list.
TEST_F(account_emails, black_list_mails_in_the_readers_language) {
    // The templates ask the dictionary for an item that it does not have. The resulting log line
    // names the language of the lookup, which makes the choice of language visible without a
    // translation.
    put_template("email_black_call.htm", "<title>{lng title} {ssi htmvar num}</title>");
    put_template("email_dom_black_call.htm", "<title>{lng title} {ssi htmvar num}</title>");
    domains.set(m.domain, str("email_cdr"), str("admin@example.org"), false, false);
    domains.set(m.domain, str("lang_web"), str("fr"), false, false);
    set_extension(m.account, "lang_web", "de");
    test_support::marked_log log(true);
    send_extension_blacklist_email(m.account, 0, str("55"));
    send_domain_blacklist_email(0, str("56"), m.domain);
    ASSERT_EQ(spooled().size(), 2u);
    EXPECT_GE(log.count("Dictionary: Item email_black_call.htm title de not found"), 1);
    EXPECT_GE(log.count("Dictionary: Item email_dom_black_call.htm title fr not found"), 1);
}

// The domain's list is served address by address; entries that are no
// address are skipped.
TEST_F(account_emails, domain_black_list_mail) {
    put_template("email_dom_black_call.htm", "<title>{ssi htmvar domain}: {ssi htmvar num}</title>");
    // The ampersand tells two uses of the name apart: the subject carries it as an entity, while
    // the log line has it plain.
    domains.set(m.domain, str("display"), str("Example & Co"), false, false);
    // The second list has four entries between its semicolons: a named address with blanks around
    // it, a blank, one with a control character, and a plain address. Two survive, trimmed and in
    // list order, so two mails go out.
    struct list_case {
        const char* list;
        const char* switch_value;
        std::vector<std::string> to;
    } cases[] = {
        {"admin@example.org", "", {"<admin@example.org>"}},
        {" Admin <admin@example.org> ; ;bad\x01@x; ops@example.org", "true",
         {"Admin<admin@example.org>", "<ops@example.org>"}},
        {"admin@example.org", "false", {}},
        {"", "true", {}},
    };
    for (const list_case& c : cases) {
        std::filesystem::remove_all("spool");
        domains.set(m.domain, str("email_cdr"), str(c.list), false, false);
        domains.set(m.domain, str("email_dom_black_call"), str(c.switch_value), false, false);
        test_support::marked_log log(true);
        send_domain_blacklist_email(0, str("0301234"), m.domain);
        std::vector<email_message> mails = spooled();
        ASSERT_EQ(mails.size(), c.to.size()) << c.list;
        for (size_t i = 0; i < mails.size(); i++) {
            EXPECT_EQ(mails[i].to.to_string(), c.to[i]);
            EXPECT_EQ(mails[i].subject.to_string(), "Example &#38; Co: 0301234");
        }
        // The line is written once per call and not once per mail: the list with two usable
        // addresses still gives 1.
        EXPECT_EQ(log.count("Sent call dropped due to blacklisted number email for domain Example & Co"),
                  c.to.empty() ? 0 : 1);
    }
}

TEST_F(account_emails, missed_call_single_part_or_related_images) {
    define_time_zone(str("Test+1"), 3600);
    set_extension(m.account, "tz", "Test+1");
    // The pics block prints its content only when pics is yes. That is not so in the first two
    // mails, so the image directive inside it stays unused and they remain single part, although
    // pic1 and pic2 exist.
    std::string page =
        "<title>Missed {ssi htmvar from}</title>{ssi htmvar to}|{ssi variable dest}|{ssi variable user}|"
        "{ssi start start}none{ssi stop start}{ssi variable start}|{ssi start pics yes}{ssi c2d dest pic1 pic2}"
        "{ssi stop pics yes}";
    put_template("email_missed.htm", page);
    // The image names have no extension, yet the parts are expected as image/png; the stored
    // content begins with the PNG mark.
    put_template("pic1", "\x89PNG-one");
    put_template("pic2", "\x89PNG-two");
    int cobj = cobjs.create_row(false);
    cobjs.set(cobj, str("from"), str("\"Bob\" <sip:55@example.org>"), false, false);
    cobjs.set(cobj, str("to"), str("<sip:41@example.org>"), false, false);
    // Without a start time the template sees no "start" at all.
    send_missed_call_email(m.account, cobj);
    // 2023-11-14 22:13:20 UTC, a Tuesday: 23:13:20 one hour east.
    cobjs.set(cobj, str("ss"), str("1700000000.250"), false, false);
    send_missed_call_email(m.account, cobj);
    std::vector<email_message> mails = spooled();
    ASSERT_EQ(mails.size(), 2u);
    std::string user = std::to_string(m.account);
    // The caller is shown as display name and user part, Bob (55), while dest gets the user part
    // 55 alone and to gets 41 from the called address.
    EXPECT_EQ(mails[0].subject.to_string(), "Missed Bob (55)");
    EXPECT_EQ(html_of(mails[0]), "<title>Missed Bob (55)</title>41|55|" + user + "||");
    EXPECT_EQ(html_of(mails[1]), "<title>Missed Bob (55)</title>41|55|" + user + "|2023 11 14 23:13:20|");

    // A template that lists images makes it multipart/related: the page,
    // then one image part per name in order.
    std::filesystem::remove_all("spool");
    cobjs.set(cobj, str("ss"), str(), false, false);
    put_template("email_missed.htm", "<title>Images</title>{ssi c2d dest pic1 pic2}");
    send_missed_call_email(m.account, cobj);
    mails = spooled();
    ASSERT_EQ(mails.size(), 1u);
    std::string type = mails[0].content_type.to_string();
    EXPECT_EQ(type.rfind("multipart/related;boundary=\"b-", 0), 0u) << type;
    EXPECT_EQ(mails[0].transfer_encoding.to_string(), "base64");
    std::string body = mails[0].body.to_string();
    EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n--", 0), 0u);
    bool ok = false;
    std::vector<mime_part> parts = parts_of(body, boundary_of(type), ok);
    // The parts are indexed from here on, so a body that does not split, or a wrong count, has to
    // end the test at once.
    ASSERT_TRUE(ok) << body;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/html;charset=\"utf-8\"\r\n");
    // The cid reference in the page must equal the Content-Id of the image part, pic1 in both, or
    // a mail reader could not join them.
    EXPECT_NE(decoded(parts[0].body).find("<img src=\"cid:pic1\">"), std::string::npos);
    EXPECT_EQ(parts[1].headers, "Content-Transfer-Encoding: base64\r\nContent-Id: <pic1>\r\nContent-Type: image/png\r\n");
    EXPECT_EQ(decoded(parts[1].body), "\x89PNG-one");
    EXPECT_EQ(parts[2].headers, "Content-Transfer-Encoding: base64\r\nContent-Id: <pic2>\r\nContent-Type: image/png\r\n");
    EXPECT_EQ(decoded(parts[2].body), "\x89PNG-two");
}

TEST_F(account_emails, status_mail_values_and_registration_table) {
    // The single values stand on the first line and the registration table after the line break,
    // so that the checks below can split the page at the first newline.
    put_template("email_extstatus.htm",
                 "<title>Status {ssi htmvar name}</title>dnd={ssi variable dnd} cfa={ssi variable cfa} "
                 "mb=[{ssi variable mb_timeout}] cfn_timeout={ssi variable cfn_timeout} "
                 "regs={ssi variable registrations} msgs={ssi variable messages}\n{ssi variable regtable}");
    set_extension(m.account, "dnd", "true");
    set_extension(m.account, "cfa", "<sip:99@example.org>");
    set_extension(m.account, "mb_timeout", "35");
    set_extension(m.account, "cfn_timeout", "25");
    auto add_registration = [&](int64_t seconds_left, const char* contact, const char* event) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), str::format("%d", m.account), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("contact"), str(contact), false, false);
        registrations.set(r, str("adr"), str("udp:127.0.0.1:5062"), false, false);
        registrations.set(r, str("user_agent"), str("Phone <b>&"), false, false);
        // The value counts nanoseconds. The extra 200 ms keep the time left above the whole second
        // while the test runs: 300 becomes 300.2 s, and 0 becomes 0.2 s, not yet expired but
        // without a full second left.
        rtimestamp expiry(rtimestamp::now().value + seconds_left * 1000000000LL + 200000000LL);
        registrations.set(r, str("date"), timestamp((uint64_t)expiry.value).to_hex(), false, false);
        return r;
    };
    add_registration(300, "<sip:41@10.0.0.1>", "");
    add_registration(0, "<sip:41@10.0.0.2>", "");      // about to go: counted, not listed
    // A row with this event is left out of both the count and the table, hence regs=2 for three
    // rows.
    add_registration(300, "<sip:41@10.0.0.3>", "message-summary");
    int nm = messages.create_row(false);
    messages.set(nm, str("user"), str::format("%d", m.account), false, false);
    messages.set(nm, str("type"), str("vmail"), false, false);
    messages.set(nm, str("new"), str("true"), false, false);
    messages.set(nm, str("filename"), str("recordings/msg1.wav"), false, false);
    make_directories(str("recordings/msg1.wav"));
    ASSERT_TRUE(write_file(str("RIFF...."), str("recordings/msg1.wav")));
    // The stored mb_timeout of 35 is shown only while the mailbox is enabled; with mb_enable
    // "false" the brackets stay empty.
    struct mailbox_case {
        const char* mailbox;
        std::string shown;
    } cases[] = {{"true", "35"}, {"false", ""}};
    for (const mailbox_case& c : cases) {
        std::filesystem::remove_all("spool");
        set_extension(m.account, "mb_enable", c.mailbox);
        send_extension_status_email(m.account);
        std::vector<email_message> mails = spooled();
        ASSERT_EQ(mails.size(), 1u);
        std::string html = html_of(mails[0]);
        EXPECT_EQ(html.substr(0, html.find('\n')),
                  "<title>Status 41</title>dnd=true cfa=<sip:99@example.org> mb=[" + c.shown +
                      "] cfn_timeout=25 regs=2 msgs=1/0")
            << c.mailbox;
        std::string table = html.substr(html.find('\n') + 1);
        // The 6 takes in the searched text itself, so the compared piece ends with the closing tag
        // of the first cell.
        EXPECT_EQ(table.substr(0, table.find(")</td>") + 6),
                  "<tr><td>&#60;sip:41@10.0.0.1&#62; (udp:127.0.0.1:5062)</td>");
        // Only the leading 30 of the next cell is compared, so 300 passes as well as 301.
        EXPECT_NE(table.find("<td>Phone &#60;b&#62;&#38;</td><td>30"), std::string::npos) << table;
        EXPECT_EQ(table.find("10.0.0.2"), std::string::npos) << table;
        EXPECT_EQ(table.find("10.0.0.3"), std::string::npos) << table;
    }
}

// The welcome mail carries the login data, the web password included.
TEST_F(account_emails, welcome_mail_values) {
    // The brackets mark off the link, whose value the test does not fix; the checks below compare
    // what stands before and after it.
    put_template("email_welcome.htm",
                 "<title>Welcome {ssi htmvar extension}</title>{ssi variable name}|{ssi variable domain}|"
                 "{ssi variable password}|{ssi variable lang}|[{ssi variable link}]|{ssi variable getting_start_link}|"
                 "{ssi variable pbx_uguide_link}");
    set_extension(m.account, "web_pass", "s3cret");
    set_extension(m.account, "lang_web", "de");
    send_welcome_email(m.account);
    set_extension(m.account, "email_address", "");
    send_welcome_email(m.account);
    std::vector<email_message> mails = spooled();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject.to_string(), "Welcome 41");
    std::string html = html_of(mails[0]);
    std::string maker = get_brand_string(185).to_string();
    EXPECT_EQ(html.substr(0, html.find("[")), "<title>Welcome 41</title>Ann Owner|example.org|s3cret|de|");
    EXPECT_NE(html.find("]|" + maker + "/docs/getting_started.pdf|" + maker + "/docs/user_guide.pdf"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("[]"), std::string::npos) << "no web address";
}

TEST_F(account_emails, template_found_nowhere_gives_an_empty_mail) {
    // No template is put in place first. The mail is still spooled, with an empty subject, and the
    // log tells of the missing title.
    captured_log log(LOG_EMAIL);
    send_mailbox_full_email(m.account, 3);
    std::vector<email_message> mails = spooled();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject.to_string(), "");
    EXPECT_EQ(log.count("Could not find title tag in html document"), 1);
}

// The shipped templates: a title each, and a caller's name with markup
// shows as text wherever it appears.
TEST_F(account_emails, shipped_templates_escape_caller_values) {
    for (const char* name : {"email_welcome.htm", "email_black_call.htm", "email_dom_black_call.htm",
                             "email_mb_full.htm", "email_missed.htm", "email_extstatus.htm", "email_voicemail.htm"}) {
        ASSERT_TRUE(use_shipped_template(name)) << name;
        email_variables v;
        // The listed values all get the same text with markup, an ampersand and quotes, so one
        // unescaped use in a template is enough to fail.
        for (const char* value : {"extension", "name", "domain", "password", "num", "from", "to", "dest", "start",
                                  "duration", "dnd", "cfr", "cfa", "cfb", "cfn", "messages", "registrations"})
            v[str(value)] = str("<b>Eve & \"Co\"</b>");
        v[str("user")] = str("0");
        v[str("vmail_style")] = str("attach");
        str subject, body;
        compose_template_email(str(name), m.domain, v, subject, body);
        // The composed body is base64; searched without decoding, it could never show the markup
        // and the checks would pass for nothing.
        std::string html = base64_decode(body).to_string();
        EXPECT_FALSE(subject.empty()) << name;
        // The search cannot tell the caller's markup from the template's own, so a shipped
        // template must not contain a plain b tag itself.
        EXPECT_EQ(html.find("<b>"), std::string::npos) << name;
        EXPECT_EQ(html.find("{ssi"), std::string::npos) << name;
        EXPECT_EQ(subject.to_string().find('<'), std::string::npos) << name;
    }
}

}  // namespace
