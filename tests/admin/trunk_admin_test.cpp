// Trunk rows of the administration: the name rule, creation against
// update, the columns written, and what goes with a deleted trunk.
#include "admin/trunk_admin.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../config/config_fixture.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

#include <regex>
#include <set>

namespace {

// Gives each test a domain in d. A test may assign another id to d, and later create() calls then
// work in that domain.
class trunk_admin_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
    }
    // Runs create_trunk in a fresh session and returns its result, the trunk id or 0 on refusal.
    // Both refusal flags are overwritten by each call, so check them before the next create().
    int create(std::map<str, str> parameters, std::map<str, str>* out = nullptr) {
        http_session session(0);
        session.set_variable(str("domain"), dec(d));
        int t = create_trunk(session, parameters);
        // create_trunk writes the new id into the map under "trunk". The map here is a copy, so a
        // caller sees that only through out.
        if (out) *out = parameters;
        refused_name = session.get_variable(str("dom_name")) == "true";
        refused_taken = session.get_variable(str("dom_exists")) == "true";
        return t;
    }
    std::string cell(int t, const char* column) { return trunks.get(t, str(column)).to_string(); }
    int d = 0;
    bool refused_name = false, refused_taken = false;
};

TEST_F(trunk_admin_test, names_are_trimmed_checked_and_unique_in_the_domain) {
    std::map<str, str> out;
    // The name loses the white space around it and may contain "-", "_", "+" and "."; reg_user
    // keeps only its first word, so "  alice bob" is stored as "alice".
    int t = create({{str("name"), str(" \tMain-1_+.x \r\n")}, {str("reg_user"), str("  alice bob")}}, &out);
    ASSERT_GT(t, 0);
    EXPECT_EQ(cell(t, "name"), "Main-1_+.x");
    EXPECT_EQ(cell(t, "domain"), std::to_string(d));
    EXPECT_EQ(cell(t, "reg_user"), "alice");
    EXPECT_EQ(out[str("trunk")].to_string(), std::to_string(t));
    // Empty and blank names break the rule too, as does a letter outside ASCII. Each refusal
    // returns 0 and sets dom_name, not dom_exists.
    for (const char* bad : {"", "  ", "a<b", "a;b", "a/b", "ä"}) {
        EXPECT_EQ(create({{str("name"), str(bad)}}), 0) << bad;
        EXPECT_TRUE(refused_name) << bad;
    }
    // Collides with the first trunk although that one was posted with blanks around the name,
    // because the trimmed form is what was stored.
    EXPECT_EQ(create({{str("name"), str("Main-1_+.x")}}), 0);
    EXPECT_TRUE(refused_taken);
    // Another domain may use the name.
    d = add_domain("other.example");
    EXPECT_GT(create({{str("name"), str("Main-1_+.x")}}), 0);
    // Only the two accepted names left a row; none of the refused calls did.
    EXPECT_EQ(trunks.row_count(), 2);
}

TEST_F(trunk_admin_test, an_update_rewrites_every_column_and_keeps_the_uuid) {
    int t = create({{str("name"), str("Main")}, {str("type"), str("gateway")}, {str("to"), str("x")}});
    int other = create({{str("name"), str("Other")}});
    std::string uuid = cell(t, "uuid");
    // The "trunk" parameter turns the call into an update of that row, which returns the same id.
    EXPECT_EQ(create({{str("name"), str("Main2")}, {str("trunk"), dec(t)}}), t);
    EXPECT_EQ(cell(t, "name"), "Main2");
    // The update did not post "type", so the earlier "gateway" is emptied, not kept.
    EXPECT_EQ(cell(t, "type"), "");
    EXPECT_EQ(cell(t, "uuid"), uuid);
    // Three refusals: a name held by another trunk of the domain, the id 0, and an id without a
    // row. The last two must not fall back to creating a trunk, and the checks below show that
    // neither row was touched.
    EXPECT_EQ(create({{str("name"), str("Other")}, {str("trunk"), dec(t)}}), 0);
    EXPECT_EQ(create({{str("name"), str("Zero")}, {str("trunk"), str("0")}}), 0);
    EXPECT_EQ(create({{str("name"), str("Gone")}, {str("trunk"), str("9999")}}), 0);
    EXPECT_EQ(cell(t, "name"), "Main2");
    EXPECT_EQ(cell(other, "name"), "Other");
}

TEST_F(trunk_admin_test, delete_takes_the_entries_routed_to_the_trunk) {
    int t = create({{str("name"), str("Main")}});
    int keep = create({{str("name"), str("Keep")}});
    int e1 = dial_plan_entry.create_row(false), e2 = dial_plan_entry.create_row(false);
    // An entry refers to its trunk by the decimal id in its "trunk" column. e1 goes with the
    // deleted trunk, while e2 points at the other one and must survive.
    dial_plan_entry.set(e1, str("trunk"), dec(t), false, false);
    dial_plan_entry.set(e2, str("trunk"), dec(keep), false, false);
    http_session session(0);
    EXPECT_EQ(delete_trunk(session, t), 1);
    EXPECT_FALSE(trunks.has_row(t));
    EXPECT_FALSE(dial_plan_entry.has_row(e1));
    EXPECT_TRUE(dial_plan_entry.has_row(e2));
    EXPECT_TRUE(trunks.has_row(keep));
}

TEST_F(trunk_admin_test, an_update_empties_omitted_columns_and_keeps_use_epid) {
    int t = create({{str("name"), str("Main")}, {str("to"), str("sip:a")}, {str("reg_keep"), str("30 more")},
                    {str("reg_pass"), str("pw")}});
    EXPECT_EQ(cell(t, "reg_keep"), "30");
    EXPECT_EQ(cell(t, "reg_pass"), "pw");
    // Written straight to the table, since the following update leaves use_epid out. Unlike "to"
    // and reg_pass, which that update empties, this column keeps its value.
    trunks.set(t, str("use_epid"), str("true"), true, false);
    EXPECT_EQ(create({{str("name"), str("Main")}, {str("trunk"), dec(t)}, {str("type"), str("gateway")}}), t);
    EXPECT_EQ(cell(t, "to"), "");
    EXPECT_EQ(cell(t, "reg_pass"), "");
    EXPECT_EQ(cell(t, "type"), "gateway");
    EXPECT_EQ(cell(t, "use_epid"), "true");
}

TEST_F(trunk_admin_test, another_domains_trunk_is_not_rehomed_by_a_domain_session) {
    int far_domain = add_domain("far.example");
    int far = create({{str("name"), str("Far")}});
    // The trunk is created in d and then moved by hand, so the session below meets a row that
    // belongs to a different domain.
    trunks.set(far, str("domain"), dec(far_domain), true, false);
    // Built here instead of through create(), which uses http_session(0); the refusal applies to a
    // session made with 1.
    http_session session(1);
    session.set_variable(str("domain"), dec(d));
    std::map<str, str> parameters = {{str("name"), str("Mine")}, {str("trunk"), dec(far)}};
    EXPECT_EQ(create_trunk(session, parameters), 0);
    EXPECT_EQ(cell(far, "domain"), std::to_string(far_domain));
    EXPECT_EQ(cell(far, "name"), "Far");
}

TEST_F(trunk_admin_test, delete_removes_co_lines_entries_and_row) {
    int t = create({{str("name"), str("Main")}, {str("co_lines"), str("200 201:i")}});
    str lines, permission;
    trunk_colines_list(t, lines, permission);
    ASSERT_EQ(lines.to_string(), "200 201:i");
    // Counted after the trunk and its two CO lines exist. Deleting the trunk must lower it by 2,
    // because each line has a row in users.
    int users_before = users.row_count();
    std::vector<int> entries;
    for (int i = 0; i < 3; i++) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("trunk"), dec(t), false, false);
        entries.push_back(e);
    }
    // A dial plan of its own: the deletion removes entries routed to the trunk, never the plans.
    int plan = dial_plan.create_row(false);
    http_session session(0);
    EXPECT_EQ(delete_trunk(session, t), 1);
    for (int e : entries) EXPECT_FALSE(dial_plan_entry.has_row(e));
    EXPECT_TRUE(dial_plan.has_row(plan));
    EXPECT_EQ(users.row_count(), users_before - 2);
    EXPECT_FALSE(trunks.has_row(t));
    EXPECT_EQ(colines.row_count(), 0);
}

TEST(trunk_identifiers, uuid_form_and_random_hex16) {
    const std::regex form("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen, variants;
    for (int i = 0; i < 200; i++) {
        std::string u = make_uuid().to_string();
        // 9 characters of "urn:uuid:" plus 36 of the UUID.
        EXPECT_EQ(u.size(), 45u);
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        // Offset 28 is the variant digit: 9 for the prefix and 19 for the first three groups with
        // their hyphens.
        variants.insert(u.substr(28, 1));
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);        // two calls differ
    EXPECT_EQ(variants.size(), 4u);      // 8, 9, a and b all occur
    // With 0 as the first argument nothing is random, and the result is the low 16 bits of the
    // second in lower-case hex, so 0x12345 gives "2345".
    EXPECT_EQ(random_hex16(0, 0x4000).to_string(), "4000");
    EXPECT_EQ(random_hex16(0, 0xbeef).to_string(), "beef");
    EXPECT_EQ(random_hex16(0, 0x12345).to_string(), "2345");
    // With 0x000F only the last digit may vary, so just the first three are compared.
    EXPECT_EQ(random_hex16(0x000F, 0xFFF0).to_string().substr(0, 3), "fff");
}

}  // namespace
