// TrunkStatus on the call-control half, through the event dispatcher: the
// status and minor cells of the trunk's row, the "Trunk status" log line on
// a change of Message, and the administrator e-mails on status changes and
// registration metrics as the row's send_email asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "../link/link_test_util.h"
#include "messaging/system_email.h"

using namespace link_test;

namespace {

struct mail {
    std::string subject;
    std::string body;
};

void post_status(const std::string& trunk, const std::string& message, const std::string& minor,
                 const std::string& report) {
    str m("<sns:TrunkStatus>");
    m += str("<Trunk>") + xml_escape(B(trunk)) + str("</Trunk>");
    m += str("<Message>") + xml_escape(B(message)) + str("</Message>");
    if (!minor.empty()) m += str("<Minor>") + xml_escape(B(minor)) + str("</Minor>");
    if (!report.empty()) m += str("<Report>") + xml_escape(B(report)) + str("</Report>");
    m += "</sns:TrunkStatus>";
    dispatch_ctrl_soap(make_ctrl_envelope(m));
}

const char* const admins[] = {"ops@a.example", "noc@b.example"};

// The mails sent, each of which must have gone to both administrators.
std::vector<mail> take_mails() {
    std::vector<system_email> sent = take_system_email_outbox();
    std::vector<mail> out;
    EXPECT_EQ(sent.size() % 2, 0u);
    for (size_t i = 0; i + 1 < sent.size(); i += 2) {
        EXPECT_EQ(S(sent[i].to), admins[0]);
        EXPECT_EQ(S(sent[i + 1].to), admins[1]);
        EXPECT_EQ(S(sent[i].subject), S(sent[i + 1].subject));
        EXPECT_EQ(S(sent[i].body), S(sent[i + 1].body));
        EXPECT_TRUE(sent[i].attachment.empty());
        out.push_back({S(sent[i].subject), S(sent[i].body)});
    }
    return out;
}

class TrunkStatus : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        clear_queues();
        take_system_email_outbox();
        set_setting(s_email_list_performance, str(" ops@a.example;; noc@b.example; "), false);
        row = trunks.create_row(false);
        trunks.set(row, str("name"), str("T1"), false, false);
        id = std::to_string(row);
        // A status must never make the trunk be set up again.
        trunks.set_change_callback([this](table&, int) { notified++; });
    }
    void TearDown() override {
        trunks.set_change_callback(nullptr);
        take_system_email_outbox();
        clear_queues();
    }
    int row = 0;
    std::string id;
    int notified = 0;
};

}  // namespace

TEST_F(TrunkStatus, CellsLogLineAndMailsFollowSendEmail) {
    const std::string long_report =
        "x-RegMetrics: a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 k=11 l=12 m=13 n=14 o=15 p=16\r\n";
    struct step {
        const char* send_email;
        const char* message;
        const char* minor;
        std::string report;
        std::string log;             // the change text of "Trunk status %s"; empty: no line
        std::vector<mail> mails;     // in order
    } steps[] = {
        // The first status after start counts as a change; "true" mails
        // status changes, never metrics.
        {"true", "200 OK", "Refresh interval 1800 seconds", "x-RegData: r",
         "T1 (" + id + ") changed to \"200 OK\" (Refresh interval 1800 seconds)",
         {{"Status change on trunk T1",
           "Trunk T1 (" + id + ") changed to \"200 OK\" (Refresh interval 1800 seconds). This\r\n"
           "is a notification email. Do not reply.\r\n"}}},
        // Same Message: only minor changes, silently.
        {"true", "200 OK", "Refresh interval 900 seconds", "", "", {}},
        // "metrics": the report mailed as it is, no status mail.
        {"metrics", "200 OK", "Refresh interval 900 seconds", long_report, "",
         {{"Registration Metrics for trunk T1", long_report}}},
        {"metrics", "503 Service <Unavailable> & more", "Registration failed, retry after 60 seconds", "",
         "T1 (" + id + ") changed to \"503 Service <Unavailable> & more\" (Registration failed, retry after 60 seconds)",
         {}},
        // "all": both mails; no Minor, no brackets.
        {"all", "200 OK", "", "R",
         "T1 (" + id + ") changed to \"200 OK\"",
         {{"Status change on trunk T1",
           "Trunk T1 (" + id + ") changed to \"200 OK\". This is a notification email. Do not\r\nreply.\r\n"},
          {"Registration Metrics for trunk T1", "R"}}},
        // Anything else: no mail at all.
        {"false", "408 Request Timeout", "Registration failed, retry after 60 seconds", "R",
         "T1 (" + id + ") changed to \"408 Request Timeout\" (Registration failed, retry after 60 seconds)", {}},
    };
    // The wrapped bodies above are cut where a one-digit row id puts them.
    ASSERT_EQ(id.size(), 1u);
    for (const step& s : steps) {
        SCOPED_TRACE(std::string(s.send_email) + " " + s.message + " / " + s.minor);
        trunks.set(row, str("send_email"), str(s.send_email), false, false);
        std::string status_before = S(trunks.get(row, str("status")));
        log_capture log;
        post_status(id, s.message, s.minor, s.report);

        EXPECT_EQ(S(trunks.get(row, str("status"))), s.message);
        EXPECT_EQ(S(trunks.get(row, str("minor"))), s.minor);
        if (s.log.empty()) {
            EXPECT_EQ(status_before, s.message);
            EXPECT_FALSE(log.contains("Trunk status"));
        } else {
            EXPECT_EQ(log.count("Trunk status " + s.log), 1);
        }
        std::vector<mail> mails = take_mails();
        ASSERT_EQ(mails.size(), s.mails.size());
        for (size_t i = 0; i < mails.size(); i++) {
            EXPECT_EQ(mails[i].subject, s.mails[i].subject);
            EXPECT_EQ(mails[i].body, s.mails[i].body);
        }
    }
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(take_srv_queue().empty());
}

TEST_F(TrunkStatus, MailsSwitchedOffOrUnknownTrunk) {
    trunks.set(row, str("send_email"), str("all"), false, false);

    // The event setting "false" stops both mails; the row still follows.
    set_setting(s_email_trunk_change, str("false"), false);
    post_status(id, "200 OK", "", "R");
    EXPECT_EQ(S(trunks.get(row, str("status"))), "200 OK");
    EXPECT_TRUE(take_mails().empty());

    // Any other value, empty included, lets them go.
    set_setting(s_email_trunk_change, str(""), false);
    post_status(id, "403 Forbidden", "", "R");
    EXPECT_EQ(take_mails().size(), 2u);

    // A trunk deleted meanwhile, or a Trunk that is no row id: nothing.
    for (const std::string& unknown : {std::to_string(row + 1), std::string("0"), std::string("-1"),
                                       std::string("T1"), std::string()}) {
        log_capture log;
        post_status(unknown, "500 Server Error", "m", "R");
        EXPECT_FALSE(log.contains("Trunk status")) << unknown;
        EXPECT_TRUE(take_mails().empty()) << unknown;
        EXPECT_FALSE(trunks.has_row(row + 1));
    }
    EXPECT_EQ(S(trunks.get(row, str("status"))), "403 Forbidden");
    EXPECT_EQ(notified, 0);
}
