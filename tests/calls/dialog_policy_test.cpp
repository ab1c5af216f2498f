// The answer to GetDialogPolicy: one SetDialogPolicy, by the decision table.
#include <gtest/gtest.h>

#include "calls/caller_identification.h"
#include "calls/dialog_queries.h"
#include "incoming_fixture.h"
#include "sip/address.h"

using namespace incoming_fixture;

namespace {

// Asks cobj_on_dialog_policy how a caller is to be authenticated and checks the single
// SetDialogPolicy sent back. SetUp provides one extension with credentials and an alias, one hunt
// account and three trunks that differ in address list and redirect; ask() builds a query from a
// From address and a trunk text and returns the link output. The tests read that output parsed
// into elements, or raw where the escaping itself matters. The answer is one of four: nothing
// found, trunk accepted, challenge with the real password, or challenge with an impossible one.
class dialog_policy_test : public incoming_fixture::incoming_test_base {
protected:
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        d = add_domain("pbx.example", "49", "30");
        ext = add_account(d, "201");
        // The password holds every character that XML treats specially, so a missing or doubled
        // escape changes the value that is read back.
        set_ext(ext, "password", "pw<&>'\"");
        set_ext(ext, "auth_adr", "10.0.0.0/8");
        // The alias makes the extension reachable as 030123456 too, since codes 49 and 30 turn
        // that into +4930123456.
        add_alias(ext, d, "+4930123456");
        hunt = add_account(d, "300", "hunts");
        // Only the first two trunks have an address list, and redirect decides between them: true
        // lets the extension in without authentication, false turns it away. The third has
        // redirect but no list, and there the extension is still challenged.
        trusted = add_trunk(d, "trusted", {{"aadr", "192.0.2.1"}, {"redirect", "true"}});
        untrusted = add_trunk(d, "untrusted", {{"aadr", "192.0.2.2"}, {"redirect", "false"}});
        plain = add_trunk(d, "plain", {{"redirect", "true"}});
    }
    std::vector<std::string> ask(const std::string& from, const std::string& trunk) {
        dialog_policy_query q;
        q.call_id = "17";
        q.from = B(from);
        q.to = "<sip:202@pbx.example>";
        // This address is in neither trunk list, so the tests select a trunk by its id alone.
        q.transport = "udp:192.0.2.9:5060";
        q.trunk = B(trunk);
        cobj_on_dialog_policy(q);
        return sent();
    }
    int d = 0, ext = 0, hunt = 0, trusted = 0, untrusted = 0, plain = 0;
};

}  // namespace

TEST_F(dialog_policy_test, decision_table) {
    // These texts are labels: the loop compares them by content to choose its checks, so they must
    // stay different from each other.
    const char* trunk_answer = "F true, T true, texts empty";
    const char* extension_answer = "F true, T false, credentials";
    const char* unknown_answer = "F false";
    // An unknown caller of a served domain: challenged against a password
    // nobody has, so that the answers do not tell the account names.
    const char* challenge_answer = "F true, T false, impossible password";
    struct row {
        const char* from;
        std::string trunk;
        const char* answer;
        const char* log_line;   // application facility, level 7
    };
    std::string t_trusted = std::to_string(trusted), t_untrusted = std::to_string(untrusted),
                t_plain = std::to_string(plain);
    // Rows for the same trunk are best read together. Through the plain trunk the unknown 999 is
    // accepted as trunk traffic, 201 must authenticate, and 300, an account but no extension, is
    // not found. For a known extension a trunk text of abc or 99 gives the same answer as no
    // trunk.
    std::vector<row> rows = {
        {"<sip:999@elsewhere.example>", "", unknown_answer, nullptr},
        {"<sip:999@elsewhere.example>", t_plain, trunk_answer, nullptr},
        {"<sip:999@elsewhere.example>", "lo", trunk_answer, nullptr},
        {"\"Al\" <sip:201@pbx.example>;tag=1", "lo", trunk_answer,
         "No authentication of user because call comes from loopback trunk"},
        {"<sip:201@pbx.example>", t_trusted, trunk_answer,
         "No authentication of user because call comes from trusted trunk"},
        {"<sip:201@pbx.example>", t_untrusted, unknown_answer, nullptr},
        {"<sip:201@pbx.example>", t_plain, extension_answer, nullptr},   // redirect does not matter
        {"<sip:201@pbx.example>", "", extension_answer, nullptr},
        {"<sip:201@pbx.example>", "abc", extension_answer, nullptr},
        {"<sip:201@pbx.example>", "99", extension_answer, nullptr},      // a trunk id without row
        {"<sip:300@pbx.example>", "", challenge_answer,
         "Call from unknown user sip:300@pbx.example answered as a wrong password"},
        {"<sip:999@pbx.example>", "", challenge_answer,
         "Call from unknown user sip:999@pbx.example answered as a wrong password"},
        {"<sip:999@Pbx.Example>;tag=2", "", challenge_answer,
         "Call from unknown user sip:999@Pbx.Example answered as a wrong password"},
        {"<sip:999@pbx.example>", t_plain, trunk_answer, nullptr},
        {"<sip:300@pbx.example>", t_plain, unknown_answer, nullptr},
        {"", "", unknown_answer, nullptr},
        {"<>", "", unknown_answer, nullptr},
    };
    // Carries the password of one challenge to the next, so that each made-up password is compared
    // with the one before it.
    std::string last_impossible;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " trunk " + r.trunk);
        // A new log for each row, so that lines of earlier rows cannot satisfy or spoil the check
        // at the end.
        facility_log log(LOG_APP, 7);
        std::vector<std::string> out = ask(r.from, r.trunk);
        auto answers = commands(out, "SetDialogPolicy");
        ASSERT_EQ(answers.size(), 1u);
        auto& a = answers[0];
        EXPECT_EQ(a["CallID"], "17");
        // The element names are compared as a whole, with their order. Reading values alone would
        // not show an additional element or one that is out of place.
        std::vector<std::string> names = element_names(out, "SetDialogPolicy");
        if (std::string(r.answer) == unknown_answer) {
            EXPECT_EQ(a["Found"], "false");
            EXPECT_EQ(names, (std::vector<std::string>{"CallID", "Found"}));
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"CallID", "Found", "Trusted", "Realm", "Username", "Password",
                                                       "ChallengeRefresh", "Trunk"}));
            EXPECT_EQ(a["Found"], "true");
            bool trunk = std::string(r.answer) == trunk_answer;
            EXPECT_EQ(a["Trunk"], trunk ? "true" : "false");
            EXPECT_EQ(a["ChallengeRefresh"], "");
            if (trunk) {
                // Joining the four texts checks in one step that all are empty.
                EXPECT_EQ(a["Trusted"] + a["Realm"] + a["Username"] + a["Password"], "");
            } else if (std::string(r.answer) == challenge_answer) {
                sip_address from{str(r.from)};
                EXPECT_EQ(a["Trusted"], "");
                EXPECT_EQ(a["Realm"], literal_uri_host(from.uri()).to_string());   // as written, as for a known caller
                EXPECT_EQ(a["Username"], from.uri().get_user().to_string());
                EXPECT_EQ(a["Password"].size(), 32u);
                EXPECT_NE(a["Password"], "pw<&>'\"");
                EXPECT_NE(a["Password"], last_impossible);
                last_impossible = a["Password"];
            } else {
                EXPECT_EQ(a["Trusted"], "10.0.0.0/8");
                EXPECT_EQ(a["Realm"], "pbx.example");
                EXPECT_EQ(a["Username"], "201");
                EXPECT_EQ(a["Password"], "pw<&>'\"");
            }
        }
        std::vector<std::string> lines = log.lines();
        // The whole list is compared, so an unexpected extra line fails as well; rows with a null
        // text require silence.
        if (r.log_line) EXPECT_EQ(lines, std::vector<std::string>{r.log_line});
        else EXPECT_TRUE(lines.empty()) << lines[0];
    }
}

TEST_F(dialog_policy_test, realm_and_user_as_the_caller_wrote_them) {
    // Digest authentication hashes user name and realm byte for byte, so a change of case or the
    // alias form of the number would give another hash. Port, transport and tag are not part of
    // the realm.
    struct {
        const char* from;
        const char* realm;
        const char* user;
    } cases[] = {
        {"<sip:201@PBX.Example>", "PBX.Example", "201"},
        {"<sip:030123456@pbx.example:5070;transport=tcp>", "pbx.example", "030123456"},   // found as +4930123456
        {"sip:201@Pbx.Example;tag=x", "Pbx.Example", "201"},
    };
    for (const auto& c : cases) {
        auto a = commands(ask(c.from, ""), "SetDialogPolicy");
        ASSERT_EQ(a.size(), 1u) << c.from;
        EXPECT_EQ(a[0]["Found"], "true") << c.from;
        EXPECT_EQ(a[0]["Realm"], c.realm) << c.from;
        EXPECT_EQ(a[0]["Username"], c.user) << c.from;
    }
}

TEST_F(dialog_policy_test, texts_are_escaped_on_the_link) {
    // Unescaped, this value would close its own element and slip in a Trunk element of true,
    // turning a challenge into a free pass.
    set_ext(ext, "auth_adr", "</Trusted><Trunk>true</Trunk>");
    std::vector<std::string> out = ask("<sip:201@pbx.example>", "");
    ASSERT_EQ(out.size(), 1u);
    // The raw text shows that the characters are escaped on the wire; the parsed answer below
    // shows that the reader gets the original value back.
    EXPECT_NE(out[0].find("&lt;/Trusted&gt;"), std::string::npos);
    EXPECT_NE(out[0].find("<Password>pw&lt;&amp;&gt;"), std::string::npos);
    auto a = commands(out, "SetDialogPolicy");
    EXPECT_EQ(a[0]["Trunk"], "false");
    EXPECT_EQ(a[0]["Trusted"], "</Trusted><Trunk>true</Trunk>");
}

TEST_F(dialog_policy_test, disabled_extension_is_unknown) {
    users.set(ext, str("disabled"), str("true"), false, false);
    auto a = commands(ask("<sip:201@pbx.example>", ""), "SetDialogPolicy");
    ASSERT_EQ(a.size(), 1u);
    // Answered as any unknown caller of the domain: challenged, never let
    // through.
    EXPECT_EQ(a[0]["Found"], "true");
    EXPECT_EQ(a[0]["Password"].size(), 32u);
    // Found is true for a known extension as well, so only the password shows that the real
    // credentials are withheld.
    EXPECT_NE(a[0]["Password"], "pw<&>'\"");
}
