// The dial-plan test answer: first match by numeric preference, the
// rewritten text, the trunk text and the preference, the disabled trunk,
// the plan of the session's domain.
#include "admin/dialplan_test.h"

#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"
#include "config/translation.h"

namespace {

// Every expected answer is wrapped in these two. Head followed directly by tail is the answer when
// nothing matched or the plan was not found.
const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const std::string tail = "</ResultSet>\r\n";

// The fixture sets up a domain with its web language, the three trunk texts in that language, and
// a plan named Out. Tests add entries and compare the XML answer for one dialled input.
class dialplan_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        domain = add_domain("a.example");
        // The texts stored next are for en, so the domain's language must be the same for them to
        // appear in the answers.
        domains.set(domain, str("lang_web"), str("en"), false, false);
        set_translation(str("dom_dialplan_edit.htm"), str("loop"), str("en"), str("Loop back"));
        set_translation(str("dom_dialplan_edit.htm"), str("name_dialext"), str("en"), str("Extension"));
        // The angle brackets are there to check escaping; this answer uses &lt; and &gt;, not the
        // numeric forms of the HTML rows.
        set_translation(str("dom_dialplan_edit.htm"), str("name_notallowed"), str("en"), str("Not <allowed>"));
        plan = add_plan("Out", domain);
    }
    int add_plan(const char* name, int d) {
        int p = dial_plan.create_row(false);
        dial_plan.set(p, str("name"), str(name), false, false);
        dial_plan.set(p, str("domain"), dec(d), false, false);
        return p;
    }
    // The trunk is either a trunk row id as text or one of the markers: - for not allowed, + for
    // an extension, * for loop back.
    int entry(int p, const char* preference, const std::string& trunk, const char* pattern, const char* replacement) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(p), false, false);
        dial_plan_entry.set(e, str("preference"), str(preference), false, false);
        dial_plan_entry.set(e, str("trunk"), str::from(trunk), false, false);
        dial_plan_entry.set(e, str("pattern"), str(pattern), false, false);
        dial_plan_entry.set(e, str("replacement"), str(replacement), false, false);
        return e;
    }
    int trunk(const char* name, const char* dis = "") {
        int t = trunks.create_row(false);
        trunks.set(t, str("name"), str(name), false, false);
        trunks.set(t, str("domain"), dec(domain), false, false);
        trunks.set(t, str("dis"), str(dis), false, false);
        return t;
    }
    // Rights 0 is the administrator and 1, the default, an ordinary session bound to its own
    // domain.
    std::string test(const char* input, int rights = 1, const char* name = "Out") {
        return dialplan_test_answer(dec(domain), str(name), str(input), rights).to_string();
    }
    int domain = 0, plan = 0;
};

TEST_F(dialplan_test, first_match_by_numeric_preference_byte_for_byte) {
    int t = trunk("Carrier & Co");
    // Entries are created in falling order of preference, so row order would give the wrong first
    // match.
    entry(plan, "10", std::to_string(t), "0*", "");
    entry(plan, "2", "-", "00*", "+*");
    entry(plan, "1", "+", "9xx", "");
    // 0049 matches both 00* and 0*. Preference 2 wins over 10, which a text comparison would
    // reverse. The star keeps 49, and the replacement +* makes it +49.
    EXPECT_EQ(test("0049"), head + "<output>sip:+49@localhost;user=phone</output><trunk>Not &lt;allowed&gt;</trunk>"
                                   "<pref>2</pref>" + tail);
    // 0123 does not fit 00*, so 0* applies. With an empty replacement only what the star matched
    // is kept: 123.
    EXPECT_EQ(test("0123"), head + "<output>sip:123@localhost;user=phone</output><trunk>Carrier &amp; Co</trunk>"
                                   "<pref>10</pref>" + tail);
    // Each x takes one digit, and without a star the whole number 912 is kept.
    EXPECT_EQ(test("912"), head + "<output>sip:912@localhost;user=phone</output><trunk>Extension</trunk>"
                                  "<pref>1</pref>" + tail);
    // An input holding "@" is tested as it is.
    EXPECT_EQ(test("0123@pbx.example"),
              head + "<output>sip:123@localhost;user=phone</output><trunk>Carrier &amp; Co</trunk><pref>10</pref>" +
                  tail);
    EXPECT_EQ(test("5"), head + tail);
    EXPECT_EQ(test("0049", 1, "Nope"), head + tail);
}

TEST_F(dialplan_test, equal_preferences_in_row_order_and_case_ignored) {
    // A pattern starting with ^ is used as a regular expression. The input abc7 is tested as
    // abc7@localhost, \1 yields 7 and \r becomes localhost. The replacement is used as written, so
    // no user=phone is added.
    entry(plan, "5", "*", "^ABC([0-9]*)@.*", "sip:first\\1@\\r");
    entry(plan, "5", "-", "^abc([0-9]*)@.*", "sip:second\\1@\\r");
    EXPECT_EQ(test("abc7"), head + "<output>sip:first7@localhost</output><trunk>Loop back</trunk><pref>5</pref>" + tail);
}

TEST_F(dialplan_test, disabled_trunk_ends_the_test_and_missing_parts_are_left_out) {
    int off = trunk("Off", "true");
    // This entry matches first and its trunk is disabled, so the answer is an empty output
    // element. The second entry, which would also match, is not tried.
    entry(plan, "1", std::to_string(off), "1*", "");
    entry(plan, "2", "-", "1*", "");
    EXPECT_EQ(test("123"), head + "<output />" + tail);
    // A deleted trunk id: no trunk element; an empty preference: no pref;
    // an unknown marker: no trunk element.
    int p2 = add_plan("Two", domain);
    // No trunk row has id 4711, but the entry still matches and rewrites 21 to 1; only the
    // elements without a value drop out.
    entry(p2, "", "4711", "2*", "");
    entry(p2, "3", "?", "3*", "");
    EXPECT_EQ(test("21", 1, "Two"), head + "<output>sip:1@localhost;user=phone</output>" + tail);
    EXPECT_EQ(test("31", 1, "Two"), head + "<output>sip:1@localhost;user=phone</output><pref>3</pref>" + tail);
}

TEST_F(dialplan_test, only_the_session_domains_plan_unless_administrator) {
    int other = add_domain("b.example");
    int foreign = add_plan("Theirs", other);
    entry(foreign, "1", "-", "1*", "");
    EXPECT_EQ(test("12", 1, "Theirs"), head + tail);
    // An administrator reaches a plan of another domain by name, while the same request with
    // rights 1 found nothing.
    EXPECT_NE(test("12", 0, "Theirs").find("<output>"), std::string::npos);
    // A name in both domains: the session domain's plan, also for an administrator.
    int mine = add_plan("Theirs", domain);
    // The marker + tells the two plans apart: the foreign plan's entry would answer with the
    // not-allowed text.
    entry(mine, "1", "+", "1*", "");
    EXPECT_NE(test("12", 0, "Theirs").find("<trunk>Extension</trunk>"), std::string::npos);
}

TEST_F(dialplan_test, log_line_and_long_input) {
    entry(plan, "1", "-", "1*", "");
    {
        test_support::marked_log log(true);
        test("42");
        // The input 42 does not match, yet the attempt is logged. The line shows how 1* is turned
        // into a regular expression, what an empty replacement stands for, and that @localhost is
        // appended to the input.
        EXPECT_EQ(log.count("Matching pattern !^1([0-9]*)@.*!sip:\\1@\\r;user=phone!i against input 42@localhost"), 1);
    }
    // For 10240 matching digits only the frame of the answer is checked, so the document must stay
    // complete whatever the output holds.
    std::string big(10240, '1');
    std::string answer = test(big.c_str());
    EXPECT_EQ(answer.rfind(head, 0), 0u);
    EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
    std::string xs(10240, 'x');
    // The quote and markup characters at the end of the unmatched input must not reach the answer.
    EXPECT_EQ(test((xs + "\"<&").c_str()), head + tail);
}

}  // namespace
