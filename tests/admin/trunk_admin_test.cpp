// Trunk rows of the administration: the name rule, creation against
// update, the columns written, and what goes with a deleted trunk.
#include "admin/trunk_admin.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../config/config_fixture.h"
#include "web/http_session.h"

namespace {

class trunk_admin_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
    }
    int create(std::map<str, str> parameters, std::map<str, str>* out = nullptr) {
        http_session session(0);
        session.set_variable(str("domain"), dec(d));
        int t = create_trunk(session, parameters);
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
    int t = create({{str("name"), str(" \tMain-1_+.x \r\n")}, {str("reg_user"), str("  alice bob")}}, &out);
    ASSERT_GT(t, 0);
    EXPECT_EQ(cell(t, "name"), "Main-1_+.x");
    EXPECT_EQ(cell(t, "domain"), std::to_string(d));
    EXPECT_EQ(cell(t, "reg_user"), "alice");
    EXPECT_EQ(out[str("trunk")].to_string(), std::to_string(t));
    for (const char* bad : {"", "  ", "a<b", "a;b", "a/b", "ä"}) {
        EXPECT_EQ(create({{str("name"), str(bad)}}), 0) << bad;
        EXPECT_TRUE(refused_name) << bad;
    }
    EXPECT_EQ(create({{str("name"), str("Main-1_+.x")}}), 0);
    EXPECT_TRUE(refused_taken);
    // Another domain may use the name.
    d = add_domain("other.example");
    EXPECT_GT(create({{str("name"), str("Main-1_+.x")}}), 0);
    EXPECT_EQ(trunks.row_count(), 2);
}

TEST_F(trunk_admin_test, an_update_rewrites_every_column_and_keeps_the_uuid) {
    int t = create({{str("name"), str("Main")}, {str("type"), str("gateway")}, {str("to"), str("x")}});
    int other = create({{str("name"), str("Other")}});
    std::string uuid = cell(t, "uuid");
    EXPECT_EQ(create({{str("name"), str("Main2")}, {str("trunk"), dec(t)}}), t);
    EXPECT_EQ(cell(t, "name"), "Main2");
    EXPECT_EQ(cell(t, "type"), "");
    EXPECT_EQ(cell(t, "uuid"), uuid);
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
    dial_plan_entry.set(e1, str("trunk"), dec(t), false, false);
    dial_plan_entry.set(e2, str("trunk"), dec(keep), false, false);
    http_session session(0);
    EXPECT_TRUE(delete_trunk(session, t));
    EXPECT_FALSE(trunks.has_row(t));
    EXPECT_FALSE(dial_plan_entry.has_row(e1));
    EXPECT_TRUE(dial_plan_entry.has_row(e2));
    EXPECT_TRUE(trunks.has_row(keep));
}

}  // namespace
