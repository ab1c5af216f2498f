// The vendor dial plans: plans by lower-case name in file order, the
// default plan for a missing one, and the vendor's line.
#include "provisioning/vendor_dial_plans.h"

#include <gtest/gtest.h>

#include <string>

#include "../common/test_support.h"

namespace {

// Loads dial plans from XML into a shared table, then looks up the line for a plan name and a
// vendor and compares both the text and what was logged. Reading has to come first, because the
// lookup works from the table and the default name it leaves behind. The fixture empties both
// around each test, so no plan or default carries over.
std::string S(const str& s) { return s.to_string(); }

class vendor_dial_plans_test : public ::testing::Test {
protected:
    // A default name left over from an earlier test would give missing plans a fallback that this
    // test never set.
    void SetUp() override {
        vendor_dial_plans.clear();
        default_vendor_dial_plan = str();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(vendor_dial_plans_test, plans_lines_and_the_default) {
    read_dial_plans(str("<?xml version=\"1.0\"?><dialplans default=\"eu\">"
                        "<plan name=\"US\"><vendor pattern=\"vako\">us-vako</vendor>"
                        "<vendor pattern=\"Yealink\">us-yealink</vendor><vendor pattern=\"vako\">second</vendor></plan>"
                        "<plan name=\"eu\"><vendor pattern=\"snom\">eu-snom</vendor><Vendor pattern=\"x\">no</Vendor></plan>"
                        "<plan name=\"\"><vendor pattern=\"snom\">nameless</vendor></plan>"
                        "<Plan name=\"other\"/>"
                        "<plan name=\"us\"><vendor pattern=\"snom\">us-snom</vendor></plan>"
                        "</dialplans>"));
    // Only us and eu count: the plan with an empty name and the element spelled Plan add no entry.
    ASSERT_EQ(vendor_dial_plans.size(), 2u);
    // Three lines from US plus one from us, as names are lowered before storing. The second vako
    // line is kept too, though the lookup stops at the first.
    EXPECT_EQ(vendor_dial_plans[str("us")].lines.size(), 4u);   // both occurrences' lines
    EXPECT_GT(vendor_dial_plans[str("us")].id, vendor_dial_plans[str("eu")].id);   // the later id
    EXPECT_EQ(S(default_vendor_dial_plan), "eu");
    test_support::marked_log log(true);
    const struct {
        const char* plan;
        const char* vendor;
        const char* text;
        bool logged;
    } cases[] = {
        {"us", "VAKO", "us-vako", false},   // vendor ignoring case, the first line
        {"us", "yealink", "us-yealink", false},
        {"us", "snom", "us-snom", false},
        {"US", "snom", "eu-snom", false},   // an upper-case name finds nothing: the default plan
        {"missing", "snom", "eu-snom", false},
        {"eu", "polycom", "", true},
        {"", "snom", "eu-snom", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(find_vendor_dial_plan(str(c.plan), str(c.vendor))), c.text) << c.plan << " " << c.vendor;
        // The vendor is part of the counted text, so the message from the polycom row does not
        // disturb the snom row after it.
        EXPECT_EQ(log.count(std::string("Could not find a dial plan for vendor ") + c.vendor), c.logged ? 1 : 0);
    }
}

// The plan is stored as eu while the default keeps its spelling EU, so asking for EU misses twice,
// once by name and once by default. That gives an empty text without a log line, unlike a vendor
// missing from a plan that was found.
TEST_F(vendor_dial_plans_test, an_upper_case_default_names_no_plan_and_a_wrong_root_changes_nothing) {
    read_dial_plans(str("<dialplans default=\"EU\"><plan name=\"EU\"><vendor pattern=\"snom\">t</vendor></plan></dialplans>"));
    test_support::marked_log log(true);
    EXPECT_EQ(S(find_vendor_dial_plan(str("EU"), str("snom"))), "");
    EXPECT_EQ(S(find_vendor_dial_plan(str("eu"), str("snom"))), "t");
    // Neither a wrong root element nor text that is not XML may touch the table or the default, so
    // plan x is not added and EU stays.
    read_dial_plans(str("<plans default=\"x\"><plan name=\"x\"/></plans>"));
    read_dial_plans(str("not xml"));
    EXPECT_EQ(vendor_dial_plans.size(), 1u);
    EXPECT_EQ(S(default_vendor_dial_plan), "EU");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
