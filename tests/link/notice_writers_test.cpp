// The event writers the SIP server and the legs call: exact texts, and
// values from the network escaped so they read back unchanged.
#include <gtest/gtest.h>

#include "link/admin_notices.h"
#include "link/dialog_events.h"
#include "link/link_frame.h"
#include "link/server_notices.h"
#include "link_test_util.h"
#include "security/x509.h"

using namespace link_test;

namespace {

// Takes everything queued and returns the message inside the single envelope it expects. The queue
// is empty afterwards, so each writer call needs its own call of this. With two events queued the
// check fails, but the first one is still returned.
std::string only_body() {
    std::vector<std::string> e = take_ctrl_queue();
    EXPECT_EQ(e.size(), 1u);
    // EXPECT_EQ records a failure and carries on, so this return keeps e[0] from being read on an
    // empty vector.
    if (e.empty()) return std::string();
    size_t a = e[0].find("<env:Body>") + 10;
    return e[0].substr(a, e[0].rfind("</env:Body>") - a);
}

}  // namespace

TEST(NoticeWriters, ExactTexts) {
    clear_queues();
    ctrl_black_list_adr(str("[::1]"), true, str("sip"));
    EXPECT_EQ(only_body(), "<sns:BlackListAdr><Adr>[::1]</Adr><State>true</State><Reason>sip</Reason></sns:BlackListAdr>");
    // An empty reason leaves the Reason element out, while the false state is still written.
    ctrl_black_list_adr(str("192.0.2.7"), false, str());
    EXPECT_EQ(only_body(), "<sns:BlackListAdr><Adr>192.0.2.7</Adr><State>false</State></sns:BlackListAdr>");
    ctrl_admin_email(str("email_cpu_limit"), str("CPU Limit"), str(), str());
    EXPECT_EQ(only_body(), "<sns:AdminEmail><Type>email_cpu_limit</Type><Subject>CPU Limit</Subject></sns:AdminEmail>");
    // Unlike the mail's empty values above, the empty subject here is written as an empty element.
    ctrl_message(str("<sip:a@b>"), str("t"), str("text/plain"), str("x & y"), str(), str("r1"));
    EXPECT_EQ(only_body(),
              "<sns:Message><From>&lt;sip:a@b&gt;</From><To>t</To><Type>text/plain</Type><Body>x &amp; y</Body>"
              "<Subject></Subject><Id>r1</Id></sns:Message>");
    // Angle brackets in the report are escaped, but its CR LF line ends go out as they are.
    ctrl_dialog_hangup(7, str("bye"), str("VQSessionReport: CallTerm\r\nLocalID: <sip:a@b>\r\n"));
    EXPECT_EQ(only_body(),
              "<sns:DialogHangup><Call-ID>7</Call-ID><Reason>bye</Reason><Report>VQSessionReport: CallTerm\r\n"
              "LocalID: &lt;sip:a@b&gt;\r\n</Report></sns:DialogHangup>");
    ctrl_tapi(str("abc@phone"), str("<Action>Drop</Action>"));
    EXPECT_EQ(only_body(),
              "<sns:TAPI><Call-ID>abc@phone</Call-ID><State>&lt;Action&gt;Drop&lt;/Action&gt;</State></sns:TAPI>");
}

TEST(NoticeWriters, NetworkValuesReadBack) {
    clear_queues();
    // Written raw, this would close an element and start a second message. It also holds a
    // ready-made &amp;, which must come back as those five characters: decoding twice would
    // shorten it to a lone ampersand.
    const std::string hostile = "</Body><sns:RegisterExpires><Call-ID>x</Call-ID></sns:RegisterExpires>&amp;'\"";
    ctrl_admin_email(str("email_address_change"), B(hostile), B(hostile), B(hostile));
    ctrl_message(B(hostile), B(hostile), B(hostile), B(hostile), B(hostile), B(hostile));
    ctrl_tapi(B(hostile), B(hostile));
    std::vector<std::string> e = take_ctrl_queue();
    ASSERT_EQ(e.size(), 3u);
    // One name per envelope shows that the embedded RegisterExpires stayed text and did not become
    // a message.
    for (const std::string& envelope : e) EXPECT_EQ(message_names(envelope).size(), 1u);
    EXPECT_EQ(message_values(e, "AdminEmail")["Attachment"], hostile);
    EXPECT_EQ(message_values(e, "Message")["Id"], hostile);
    EXPECT_EQ(message_values(e, "TAPI")["State"], hostile);
}

// The rejected certificate comes from a remote peer: its subject is escaped
// and reads back unchanged; the DER goes out as Base64 in lines of 72.
TEST(NoticeWriters, RejectedCertificate) {
    clear_queues();
    // Nothing is put in this chain, and both marker lines are still written, with an empty line
    // between them.
    certificate empty;
    ctrl_report_rejected_certificate(str("peer"), str("rc"), empty);
    EXPECT_EQ(only_body(),
              "<sns:ReportRejectedCertificate><Subject>peer</Subject><Type>rc</Type><Certificate>"
              "---BEGIN CERTIFICATE---\r\n\r\n---END CERTIFICATE---\r\n</Certificate></sns:ReportRejectedCertificate>");

    certificate c;
    // 60 divides by 3, so the Base64 has no padding, and its 80 characters exceed one line: they
    // split into 72 and 8.
    c.chain.push_back(str(std::string(60, 'A').c_str()));   // 60 bytes: 80 Base64 characters
    const std::string hostile = "</Subject><sns:RegisterExpires>&'\"";
    ctrl_report_rejected_certificate(B(hostile), str("rs"), c);
    std::vector<std::string> e = take_ctrl_queue();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(message_names(e[0]).size(), 1u);
    std::map<std::string, std::string> v = message_values(e, "ReportRejectedCertificate");
    EXPECT_EQ(v["Subject"], hostile);
    EXPECT_EQ(v["Type"], "rs");
    std::string b64(80, 'Q');
    // Three bytes 'A' encode to QUFB, so 60 of them give that group 20 times.
    for (size_t i = 0; i < b64.size(); i++) b64[i] = "QUFB"[i % 4];
    EXPECT_EQ(v["Certificate"], "---BEGIN CERTIFICATE---\r\n" + b64.substr(0, 72) + "\r\n" + b64.substr(72) +
                                    "\r\n---END CERTIFICATE---\r\n");
}
