// SOAP administration of trunks and dial plans: trunks made and removed
// through the trunk operations, dial plans and their entry, and the
// answers of refused requests.
#include "cti/soap_admin_trunks.h"

#include <gtest/gtest.h>

#include <string>

#include "config/lookup.h"
#include "cti/soap_requests.h"
#include "cti_fixture.h"
#include "web/http_session.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Runs the trunk and dial plan handlers against two domains that are set up before each test, and
// compares answers, table rows and log lines. The second domain holds rows with the same or a
// tempting name, to show that lookups stay within the domain of the request. Trunks and plans
// refer to their domain by its row id stored as text; an entry refers to its plan through its id
// column and to its trunk through its trunk column. Tests that need duplicate names write the rows
// directly, while the others go through the handlers.
class soap_admin_trunks_test : public cti_tables {
protected:
    // This override replaces the one in the base class, so that one is called explicitly, and
    // before the domains are added.
    void SetUp() override {
        cti_tables::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
    }
    // Takes the children as finished text because their number varies: a refused trunk may answer
    // with Ok and Index, and a deleted dial plan with several Ok elements.
    static std::string wrap(const char* element, const std::string& children) {
        return answer_of(std::string("<sns:") + element + ">" + children + "</sns:" + element + ">");
    }
    static std::string index(int id) { return "<Index>" + std::to_string(id) + "</Index>"; }
    static std::string cell(table& t, int row, const char* column) { return s(t.get(row, str(column))); }
    std::string create_trunk(const std::string& request) { return s(soap_api_create_trunk(str::from(request))); }
    // The delete handler wants a session besides the request text, so each call builds a fresh one
    // that lives until the answer has been converted.
    std::string delete_trunk(const std::string& request) {
        http_session session(0);
        return s(soap_api_delete_trunk(session, str::from(request)));
    }
    // Both columns have to match. The domain column holds a row id in decimal text, hence
    // dec(domain) and not the domain name.
    int trunk_named(int domain, const char* name) {
        return trunks.find2(str("domain"), dec(domain), str("name"), str(name));
    }
    int d = 0, other = 0;
};

TEST_F(soap_admin_trunks_test, create_trunk_writes_the_row_and_hides_the_password_in_the_log) {
    test_support::marked_log log(true);
    std::string a = create_trunk(
        "<Name> Main </Name><Domain>pbx.example</Domain><Type>register</Type><reg_registrar>sip.example "
        "junk</reg_registrar><Reg_Pass>s3cret</Reg_Pass>");
    // The request sends the name with a space on either side, and it must be found as Main, so the
    // spaces are cut off before storing.
    int t = trunk_named(d, "Main");
    ASSERT_GT(t, 0);
    EXPECT_EQ(a, wrap("CreateTrunkResponse", index(t)));
    EXPECT_EQ(cell(trunks, t, "type"), "register");
    // The registrar was sent as two words. Everything from the space on is dropped, so sip.example
    // junk is stored as sip.example.
    EXPECT_EQ(cell(trunks, t, "reg_registrar"), "sip.example");
    EXPECT_EQ(cell(trunks, t, "reg_pass"), "s3cret");
    EXPECT_EQ(cell(trunks, t, "uuid").substr(0, 9), "urn:uuid:");
    // The prefix checked above has 9 characters and a UUID in its usual text form has 36, counting
    // the hyphens.
    EXPECT_EQ(cell(trunks, t, "uuid").size(), 9u + 36u);
    EXPECT_EQ(log.count("trunk parameter type, register"), 1);
    EXPECT_EQ(log.count("trunk parameter reg_pass, ****"), 1);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // Updating by row id: columns not sent become empty.
    a = create_trunk("<Name>Main</Name><Domain>pbx.example</Domain><trunk>" + std::to_string(t) + "</trunk>");
    // The name is already taken in this domain, by this very row. With the row id in the request
    // that is an update and answers the same index, not a duplicate that is refused.
    EXPECT_EQ(a, wrap("CreateTrunkResponse", index(t)));
    EXPECT_EQ(cell(trunks, t, "type"), "");
}

TEST_F(soap_admin_trunks_test, create_trunk_refusals) {
    test_support::marked_log log(true);
    // Gives the third case a name that is already in use; the other cases fail without it.
    create_trunk("<Name>Main</Name><Domain>pbx.example</Domain>");
    // Refusals come in two shapes. A missing or unknown domain answers Ok false followed by index
    // 0, whereas a trunk that cannot be created or updated answers index 0 alone. A trunk
    // parameter of 0 belongs to the second group: it is refused and does not count as a request
    // for a new trunk.
    const struct {
        std::string request;
        std::string children;
        const char* logged;
    } cases[] = {
        {"<Name>T</Name>", "<Ok>false</Ok>" + index(0), "Invalid SOAP message"},
        {"<Name>T</Name><Domain>nowhere.example</Domain>", "<Ok>false</Ok>" + index(0),
         "Worng domain name (nowhere.example)"},
        {"<Name>Main</Name><Domain>pbx.example</Domain>", index(0), "There was a problem in creating the trunk"},
        {"<Name>&lt;b&gt;</Name><Domain>pbx.example</Domain>", index(0),
         "There was a problem in creating the trunk"},
        {"<Name>T</Name><Domain>pbx.example</Domain><trunk>0</trunk>", index(0),
         "There was a problem in creating the trunk"},
    };
    for (const auto& c : cases) {
        int before = trunks.row_count();
        int logged = log.count(c.logged);
        EXPECT_EQ(create_trunk(c.request), wrap("CreateTrunkResponse", c.children)) << c.request;
        // The row count is compared because an answer of 0 alone would not show that a half-made
        // trunk was left in the table.
        EXPECT_EQ(trunks.row_count(), before) << c.request;
        EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
    }
}

TEST_F(soap_admin_trunks_test, delete_trunk_takes_every_exact_match_and_its_entries) {
    test_support::marked_log log(true);
    // Written straight into the table because the create handler refuses a second Main in the same
    // domain, and the delete must be shown to handle duplicates.
    int main1 = trunks.create_row(false), main2 = trunks.create_row(false), lower = trunks.create_row(false);
    int foreign = trunks.create_row(false);
    // Each survivor differs from the deleted pair in one respect: lower only in the case of its
    // name, foreign only in its domain.
    for (auto [t, domain, name] : {std::tuple{main1, d, "Main"}, std::tuple{main2, d, "Main"},
                                   std::tuple{lower, d, "main"}, std::tuple{foreign, other, "Main"}}) {
        trunks.set(t, str("domain"), dec(domain), false, false);
        trunks.set(t, str("name"), str(name), false, false);
    }
    int entry = dial_plan_entry.create_row(false);
    // Ties the entry to main1 by row id, so that it has to disappear together with that trunk.
    dial_plan_entry.set(entry, str("trunk"), dec(main1), false, false);
    EXPECT_EQ(delete_trunk("<Name>Main</Name><Domain>pbx.example</Domain>"),
              wrap("DeleteTrunkResponse", "<Ok>true</Ok>"));
    EXPECT_FALSE(trunks.has_row(main1));
    EXPECT_FALSE(trunks.has_row(main2));
    EXPECT_TRUE(trunks.has_row(lower));
    EXPECT_TRUE(trunks.has_row(foreign));
    EXPECT_FALSE(dial_plan_entry.has_row(entry));
    // The same request now finds nothing, since both matches went in the first call. It answers
    // false and logs the miss.
    EXPECT_EQ(delete_trunk("<Name>Main</Name><Domain>pbx.example</Domain>"),
              wrap("DeleteTrunkResponse", "<Ok>false</Ok>"));
    EXPECT_EQ(log.count("trunk(Main) does not exists in domain (pbx.example)"), 1);
    EXPECT_EQ(delete_trunk("<Domain>pbx.example</Domain>"), wrap("DeleteTrunkResponse", "<Ok>false</Ok>"));
    EXPECT_EQ(delete_trunk("<Name>main</Name><Domain>nowhere.example</Domain>"),
              wrap("DeleteTrunkResponse", "<Ok>false</Ok>"));
    EXPECT_EQ(log.count("Worng domain name (nowhere.example)"), 1);
    // The last request named this very trunk but an unknown domain, so the row proves that such a
    // request does not fall back to another domain.
    EXPECT_TRUE(trunks.has_row(lower));
}

TEST_F(soap_admin_trunks_test, create_dialplan_new_plan_then_entries_on_it) {
    test_support::marked_log log(true);
    create_trunk("<Name>Main</Name><Domain>pbx.example</Domain>");
    // Far exists, but in the other domain, so naming it in an entry of pbx.example below must
    // count as not found.
    create_trunk("<Name>Far</Name><Domain>other.example</Domain>");
    int main_trunk = trunk_named(d, "Main");
    // Two entries merge into one row: name by name, the later value wins.
    std::string a = s(soap_api_create_dialplan(
        str("<Name>Plan</Name><Domain>pbx.example</Domain><Entry><Pattern>9*</Pattern><Trunk>Main</Trunk>"
            "<preference>1</preference></Entry><Entry><preference>2</preference><bogus>x</bogus></Entry>")));
    int plan = find_dial_plan(d, str("Plan"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(a, wrap("CreateDialplanResponse", index(plan)));
    // The id column of an entry holds the row id of its plan, not its own. One row for two Entry
    // elements shows that they were merged.
    ASSERT_EQ(dial_plan_entry.count(str("id"), dec(plan)), 1);
    int e = dial_plan_entry.find(str("id"), dec(plan));
    EXPECT_EQ(cell(dial_plan_entry, e, "pattern"), "9*");
    // The request gives the trunk by name and the table stores its row id, so renaming a trunk
    // would not break the entry.
    EXPECT_EQ(cell(dial_plan_entry, e, "trunk"), std::to_string(main_trunk));
    EXPECT_EQ(cell(dial_plan_entry, e, "preference"), "2");
    EXPECT_EQ(log.count("Unknown parameter bogus"), 1);
    EXPECT_TRUE(dial_plan_has_pattern(plan, str("9*")));
    // The same pattern under plan 0 must not match, so the check is tied to the plan and not to
    // the pattern alone.
    EXPECT_FALSE(dial_plan_has_pattern(0, str("9*")));

    // All cases add to the plan made above. A dash is stored as it is, and an unknown trunk still
    // adds an entry but with an empty trunk cell. An existing pattern adds nothing, whether or not
    // a trunk is sent.
    const struct {
        const char* entry;
        const char* trunk;      // stored trunk cell; nullptr: no entry added
        const char* logged;
    } cases[] = {
        {"<pattern>8*</pattern><trunk>-</trunk>", "-", nullptr},
        {"<pattern>7*</pattern><trunk>Far</trunk>", "",
         "Could not find the trunk Far. Dialplan will not be setup right"},
        {"<pattern>9*</pattern>", nullptr, "dialplan pattern already exists 9*"},
        {"<pattern>9*</pattern><trunk>Main</trunk>", nullptr, "dialplan pattern already exists 9*"},
    };
    for (const auto& c : cases) {
        int before = dial_plan_entry.row_count();
        int logged = c.logged ? log.count(c.logged) : 0;
        a = s(soap_api_create_dialplan(str::from(std::string("<Name>Plan</Name><Domain>pbx.example</Domain><Entry>") +
                                                 c.entry + "</Entry>")));
        // Index 0 does not mean failure here. It is expected for each request on the existing
        // plan, even for the two that add an entry, so only the row count tells them apart.
        EXPECT_EQ(a, wrap("CreateDialplanResponse", index(0))) << c.entry;
        EXPECT_EQ(dial_plan_entry.row_count(), before + (c.trunk ? 1 : 0)) << c.entry;
        // An added entry is the last row of the table, which gives access to it without knowing
        // its id.
        if (c.trunk) EXPECT_EQ(cell(dial_plan_entry, dial_plan_entry.last_row_id(), "trunk"), c.trunk) << c.entry;
        if (c.logged) EXPECT_EQ(log.count(c.logged), logged + 1) << c.entry;
    }
    // Still a single plan: the repeated name was taken as the existing one each time.
    EXPECT_EQ(dial_plan.row_count(), 1);
}

TEST_F(soap_admin_trunks_test, create_dialplan_refusals_and_empty_plan) {
    test_support::marked_log log(true);
    EXPECT_EQ(s(soap_api_create_dialplan(str("<Domain>pbx.example</Domain>"))),
              wrap("CreateDialplanResponse", index(0)));
    EXPECT_EQ(s(soap_api_create_dialplan(str("<Name>P</Name><Domain>nowhere.example</Domain>"))),
              wrap("CreateDialplanResponse", index(0)));
    EXPECT_EQ(log.count("Wrong domain nowhere.example"), 1);
    // Checked before the valid request, so that a plan row left by either refusal would show.
    EXPECT_EQ(dial_plan.row_count(), 0);
    std::string a = s(soap_api_create_dialplan(str("<Name>Empty</Name><Domain>pbx.example</Domain>")));
    int plan = find_dial_plan(d, str("Empty"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(a, wrap("CreateDialplanResponse", index(plan)));
    // A plan without an Entry element is valid and must not get a blank entry.
    EXPECT_EQ(dial_plan_entry.row_count(), 0);
}

TEST_F(soap_admin_trunks_test, delete_dialplan_is_case_exact_with_one_ok_per_plan) {
    test_support::marked_log log(true);
    int p1 = dial_plan.create_row(false), p2 = dial_plan.create_row(false), p3 = dial_plan.create_row(false);
    // p1 and p2 share name and domain, while p3 has the same name in the other domain and must
    // survive.
    for (auto [p, domain, name] : {std::tuple{p1, d, "Plan"}, std::tuple{p2, d, "Plan"},
                                   std::tuple{p3, other, "Plan"}}) {
        dial_plan.set(p, str("domain"), dec(domain), false, false);
        dial_plan.set(p, str("name"), str(name), false, false);
    }
    int entry = dial_plan_entry.create_row(false);
    dial_plan_entry.set(entry, str("id"), dec(p1), false, false);
    // Only the case of the first letter differs from the stored name, which is enough for no
    // match.
    EXPECT_EQ(s(soap_api_delete_dialplan(str("<Name>plan</Name><Domain>pbx.example</Domain>"))),
              wrap("DeleteDialplanResponse", "<Ok>false</Ok>"));
    EXPECT_EQ(log.count("dialplan(plan) does not exists"), 1);
    // Two plans match, so the answer holds two Ok elements, one for each deleted plan, where a
    // miss holds a single false.
    EXPECT_EQ(s(soap_api_delete_dialplan(str("<Name>Plan</Name><Domain>pbx.example</Domain>"))),
              wrap("DeleteDialplanResponse", "<Ok>true</Ok><Ok>true</Ok>"));
    EXPECT_FALSE(dial_plan.has_row(p1));
    EXPECT_FALSE(dial_plan.has_row(p2));
    EXPECT_TRUE(dial_plan.has_row(p3));
    EXPECT_FALSE(dial_plan_entry.has_row(entry));
    // Without a domain the request is refused. The plan p3 still bears this name, so a missing
    // domain is not read as any domain.
    EXPECT_EQ(s(soap_api_delete_dialplan(str("<Name>Plan</Name>"))), wrap("DeleteDialplanResponse", "<Ok>false</Ok>"));
}

}  // namespace
