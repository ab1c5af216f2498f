// How group members and agents see the caller: the From of the calls a
// group places, by the group's from_header mode, and the $-templates.
#include "groups/member_from.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../config/config_fixture.h"

namespace {

// Checks the From that a group's calls show to its members, and the $-templates that can serve as
// a mode. call_from stores a call row, and hunt_member_from reads the caller from it by row
// number, with the group name and the mode as arguments. expand_dollar_template is also tested
// alone, with a map of codes and no fixture.
std::string S(const str& s) { return s.to_string(); }

class member_from_test : public config_test {
protected:
    // The To is fixed, so $t gives 700 in the cases below.
    int call_from(const char* from, const char* cmc = "") {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str("<sip:700@pbx.example>"), false, false);
        cobjs.set(c, str("cmc"), str(cmc), false, false);
        return c;
    }
};

TEST_F(member_from_test, every_mode_shapes_the_display_name) {
    // Only the display name changes, never the URI. Without a caller name, "display" shows the
    // plain group name; without a user part, "number" leaves out the brackets; with an empty cmc,
    // "cmc1" changes nothing. The modes "id" and "" keep the From as it is, and the modes
    // containing $ are expanded as templates.
    struct {
        const char* from;
        const char* cmc;
        const char* mode;
        const char* shown;
    } cases[] = {
        {"\"Al\" <sip:201@pbx.example>", "", "display", "\"Support (Al)\" <sip:201@pbx.example>"},
        {"<sip:201@pbx.example>", "", "display", "Support <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "", "name", "\"Support\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "", "number", "\"Support (201)\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:pbx.example>", "", "number", "\"Support\" <sip:pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "R17", "cmc1", "\"Al (R17)\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "", "cmc1", "\"Al\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "R17", "id", "\"Al\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "R17", "", "\"Al\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "R17", "$c/$g $z!", "\"R17/Support !\" <sip:201@pbx.example>"},
        {"\"Al\" <sip:201@pbx.example>", "", "$f to $t", "\"201 to 700\" <sip:201@pbx.example>"},
    };
    for (auto& c : cases) {
        int call = call_from(c.from, c.cmc);
        EXPECT_EQ(S(hunt_member_from(call, str("Support"), str(c.mode))), c.shown) << c.mode << " " << c.from;
    }
}

TEST(expand_dollar_template, codes_dollars_and_loose_ends) {
    std::map<char, str> codes{{'c', str("R17")}, {'g', str("Support")}, {'f', str("201")}};
    // A double dollar gives one dollar and the character after it stays plain, so "$$g" becomes
    // "$g". An unknown code disappears with its dollar, as in "x$qy", and so does a dollar at the
    // end.
    struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"$c/$g $z!", "R17/Support !"},
        {"$$", "$"},
        {"$$g", "$g"},
        {"a$", "a"},
        {"$", ""},
        {"no codes", "no codes"},
        {"", ""},
        {"$f$f", "201201"},
        {"x$qy", "xy"},
    };
    for (auto& c : cases) EXPECT_EQ(S(expand_dollar_template(str(c.text), codes)), c.out) << c.text;
}

}  // namespace
