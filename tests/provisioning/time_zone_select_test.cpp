// The drop-down of the zones: file order, "GMT" last unless listed, the
// current value marked, names translated and escaped.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/translation.h"
#include "provisioning/time_zone_select.h"
#include "config/time_zones.h"

namespace {

// The translated name, or the name itself where the dictionary has none.
std::string shown(const char* name) {
    std::string text = translate(time_zone_dictionary(), str(name), str("de")).to_string();
    return text.empty() ? name : text;
}

TEST(time_zone_select, options_in_file_order_with_the_current_one_marked) {
    ASSERT_EQ(read_time_zones(str("<timezones dict=\"tz_names\"><zone name=\"Zulu/One\"/><zone name=\"Alpha/Two\"/>"
                                  "<zone name=\"M&lt;&quot;&amp;\"/></timezones>")),
              3);
    EXPECT_EQ(time_zone_dictionary().to_string(), "tz_names");
    std::string html = time_zone_select_html(str("Alpha/Two"), str("tz"), str(), str("de")).to_string();
    // Zones other tests of this program entered may sit before these (each
    // test normally runs in a process of its own); the order and the texts
    // of these are what counts.
    const std::string parts[] = {
        "<select id=\"tz\" name=\"tz\" class=\"cCombo\">",
        "<option value=\"Zulu/One\">" + shown("Zulu/One") + "</option>\r\n",
        "<option value=\"Alpha/Two\" selected=\"selected\">" + shown("Alpha/Two") + "</option>\r\n",
        "<option value=\"M&lt;&quot;&amp;\">M&lt;&quot;&amp;</option>\r\n",
        "<option value=\"GMT\">" + shown("GMT") + "</option>\r\n</select>",
    };
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = html.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << html;
        at = found + part.size();
    }
    EXPECT_EQ(at, html.size());
    EXPECT_EQ(html.find(" selected"), html.find("Alpha/Two\" selected") + 10);

    // An empty first choice with the label; the setting of the field's name
    // wins over the page's value.
    set_setting_raw(s_timezone, str("Zulu/One"));
    html = time_zone_select_html(str("Alpha/Two"), str("timezone"), str("none"), str("de")).to_string();
    EXPECT_EQ(html.find("<option value=\"\">" + shown("none") + "</option>\r\n"), html.find("<option")) << html;
    EXPECT_NE(html.find("<option value=\"Zulu/One\" selected=\"selected\">"), std::string::npos) << html;
    EXPECT_EQ(html.find("Alpha/Two\" selected"), std::string::npos);
    // A field name from the page is escaped too.
    html = time_zone_select_html(str(), str("a\"b"), str("<x>"), str()).to_string();
    EXPECT_EQ(html.find("a\"b"), std::string::npos);
    EXPECT_EQ(html.find("<x>"), std::string::npos);
}

TEST(time_zone_select, gmt_where_the_file_lists_it) {
    ASSERT_EQ(read_time_zones(str("<timezones><zone name=\"A/One\"/><zone name=\"GMT\"/><zone name=\"B/Two\"/>"
                                  "</timezones>")),
              3);
    EXPECT_EQ(time_zone_dictionary().to_string(), "timezones.xml");
    std::string html = time_zone_select_html(str("GMT"), str("tz"), str(), str()).to_string();
    size_t a = html.find("\"A/One\""), g = html.find("\"GMT\" selected"), b = html.find("\"B/Two\"");
    ASSERT_NE(g, std::string::npos) << html;
    EXPECT_LT(a, g);
    EXPECT_LT(g, b);
}

TEST(time_zone_select, a_stored_zone_no_longer_listed_stays_selected) {
    ASSERT_EQ(read_time_zones(str("<timezones><zone name=\"A/One\"/><zone name=\"B/Two\"/></timezones>")), 2);
    std::string html = time_zone_select_html(str("Old/<Gone>"), str("tz"), str("none"), str()).to_string();
    // Saved unchanged, the form posts the stored value back.
    EXPECT_NE(html.find("<option value=\"Old/&lt;Gone&gt;\" selected=\"selected\">Old/&lt;Gone&gt;</option>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find(" selected"), html.rfind(" selected"));
    // Nothing stored: the label's empty choice is the one shown, no extra.
    html = time_zone_select_html(str(), str("tz"), str("none"), str()).to_string();
    EXPECT_EQ(html.find(" selected"), std::string::npos) << html;
    EXPECT_EQ(html.find("<option value=\"\">"), html.rfind("<option value=\"\">"));
}

}  // namespace
