// The select lists of vendor dial plans (file order) and ring tones (name
// order, no intercom tones), the current value marked, every text escaped.
#include "provisioning/select_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../common/test_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/ringtone_entries.h"
#include "provisioning/vendor_dial_plans.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

class select_lists : public ::testing::Test {
protected:
    // Both lists are globals shared with other tests, so they are emptied here. TearDown runs the
    // same code again so that nothing loaded by one test reaches the next.
    void SetUp() override {
        vendor_dial_plans.clear();
        ringtone_entries.set(ringtone_map());
    }
    void TearDown() override {
        SetUp();
        set_setting_raw(s_ring_description, str());
    }
    std::map<std::string, std::string> values;
    // The reader looks into values at the moment it is called, so a test may fill the map before
    // or after page(). A reference without an entry reads as an empty string.
    page_value_reader page() {
        return [this](const str& reference) { return str::from(values[reference.to_string()]); };
    }
};

TEST_F(select_lists, dial_plans_in_file_order_with_the_current_one_marked) {
    // Zed is expected back as zed, since names are lower-cased on reading. The entities are
    // decoded on reading and escaped again on output.
    read_dial_plans(str("<dialplans default=\"b\"><plan name=\"Zed\"/><plan name=\"a&quot;&lt;x&gt;\"/>"
                        "<plan name=\"b\"/></dialplans>"));
    values["domains:dp"] = "b";
    EXPECT_EQ(S(dial_plan_select_list(page(), str("domains:dp"), str(), str("en"))),
              "<select id=\"dp\" name=\"dp\" class=\"cCombo\">"
              "<option value=\"zed\">zed</option>\r\n"
              "<option value=\"a&quot;&lt;x&gt;\">a&quot;&lt;x&gt;</option>\r\n"
              "<option value=\"b\" selected=\"selected\">b</option>\r\n"
              "</select>");
    // For a var: reference the id is the middle part, x"y, while domains:dp gave the last part,
    // dp. The label becomes a first option with an empty value, and it stays unmarked although the
    // current value is empty too.
    std::string with_label = S(dial_plan_select_list(page(), str("var:x\"y:dp"), str("none<"), str("en")));
    EXPECT_EQ(with_label.find("<select id=\"x&quot;y\" name=\"x&quot;y\" class=\"cCombo\"><option value=\"\">none&lt;</option>\r\n"), 0u)
        << with_label;
    EXPECT_EQ(with_label.find("selected"), std::string::npos);
}

TEST_F(select_lists, ring_tones_in_name_order_without_intercom_tones) {
    // zz stands first here but must come out last. The tone <b> leads because '<' (0x3C) sorts
    // before 'a' (0x61).
    load_ringtones(str("<ringtones><tone name=\"zz\"/><tone name=\"ic\" type=\"intercom\"/>"
                       "<tone name=\"&lt;b&gt;\"/><tone name=\"aa\" type=\"internal\"/></ringtones>"));
    values["ring_field"] = "zz";
    EXPECT_EQ(S(ringtone_select_list(page(), str("ring_field"), str(), str("en"))),
              "<select id=\"ring_field\" name=\"ring_field\" class=\"cCombo\">"
              "<option value=\"&lt;b&gt;\">&lt;b&gt;</option>\r\n"
              "<option value=\"aa\">aa</option>\r\n"
              "<option value=\"zz\" selected=\"selected\">zz</option>\r\n"
              "</select>");
    // A field that names a setting takes the setting's value.
    set_setting_raw(s_ring_description, str("aa"));
    std::string list = S(ringtone_select_list(page(), str("ring_description"), str(), str("en")));
    EXPECT_NE(list.find("<option value=\"aa\" selected=\"selected\">"), std::string::npos) << list;
    EXPECT_EQ(list.find("\"ic\""), std::string::npos);
}

}  // namespace
