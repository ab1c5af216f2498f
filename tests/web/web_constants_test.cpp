// The fixed texts of the web server: the form actions against the fixture
// made from their list, and a sample of the other names.
#include "web/web_constants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

TEST(web_constants, form_actions_match_the_list_and_are_distinct) {
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/web/form_actions.txt");
    std::string name;
    int i = 0;
    std::set<std::string> seen;
    while (f >> name) {
        ASSERT_LT(i, web::form_action_count);
        EXPECT_EQ(web::form_actions[i].to_string(), name) << i;
        EXPECT_EQ(web::form_action_index(str::from(name)), i);
        seen.insert(name);
        i++;
    }
    EXPECT_EQ(i, 85);
    EXPECT_EQ(seen.size(), 85u);
    EXPECT_EQ(web::form_action_index(str("Save")), -1);
    EXPECT_EQ(web::form_action_index(str()), -1);
}

TEST(web_constants, names_are_their_texts) {
    EXPECT_EQ(web::c_http_11, "HTTP/1.1");
    EXPECT_EQ(web::c_text_xml, "text/xml");
    EXPECT_EQ(web::c_pac_logout_htm, "pac_logout.htm");
    EXPECT_EQ(web::c_usr_monitor_htm, "usr_monitor.htm");
    EXPECT_EQ(web::c_registrations_bmp, "registrations.bmp");
    EXPECT_EQ(web::c_usr_change_adrbook, "usr_change_adrbook");
    EXPECT_EQ(web::c_image_x, ".x");
}

}  // namespace
