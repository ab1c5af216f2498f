// The page commands of the dial-plan pages and the call logs.
#include <gtest/gtest.h>

#include <string>

#include "config/table.h"
#include "page_commands_fixture.h"
#include "webpages/translation.h"

namespace {

// Fills the dial-plan tables and the session, runs page commands through out() and compares the
// text they return: first with a domain and plan selected, then with domain 0, and last with an
// empty account id for the call logs.
class dial_plan_commands : public page_test::list_fixture {};

TEST_F(dial_plan_commands, show_passes_the_labels_in_the_order_one_two_four_three) {
    set("lang", "en");
    session().set_variable(str("langsel"), str("en"));
    // item + 1 skips the leading w, so w3 is translated as T3 and each label in the output shows
    // which argument it came from.
    for (const char* item : {"w1", "w2", "w3", "w4"})
        set_translation(str("test.htm"), str(item), str("en"), str::format("T%s", item + 1));
    int d = add(domains, {{"name", "a.example"}});
    int plan = add(dial_plan, {{"name", "P"}, {"domain", std::to_string(d)}});
    add(dial_plan_entry, {{"id", std::to_string(plan)}, {"preference", "1"}, {"trunk", "odd"}, {"pattern", "1"}});
    set("domain", std::to_string(d));
    set("dialplan", std::to_string(plan));
    std::string rows = out("dial_plan_show w1 w2 w3 w4");
    // The entry's trunk is odd, which is none of the values -, + and *, so it gets an option of
    // its own, labelled with the third argument and selected.
    EXPECT_NE(rows.find("<option value=\"-\">T1</option>\r\n<option value=\"+\">T2</option>\r\n"
                        "<option value=\"*\">T4</option>\r\n<option value=\"odd\" selected=\"selected\">T3</option>"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("test.htm?dialentrydel="), std::string::npos);
    EXPECT_EQ(out("dial_plan_txt"), "1;odd;;1;\\n");
    set("domain", "0");
    EXPECT_EQ(out("dial_plan_show w1 w2 w3 w4"), "");
    EXPECT_EQ(out("dial_plan_txt"), "");
    // The call logs of an account without records: no rows, no log line.
    set("id", "");
    for (const char* c : {"missed", "allcalls", "pac_missed", "pac_allcalls"}) EXPECT_EQ(out(c), "") << c;
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Unknown SSI command"), std::string::npos) << l;
}

}  // namespace
