#include "trunkcalls/dialplan_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "core/rewrite.h"

namespace {

struct conversion {
    const char* in;
    const char* out;
};

TEST(DialplanPattern, ShortFormsAndGeneralForm) {
    const conversion cases[] = {
        // The short forms, in the order they are tested.
        {"*", "^(\\+?[0-9]*)@.*"},
        {"+49*", "^\\+49([0-9]*)@.*"},
        {"+*", "^\\+([0-9]*)@.*"},
        {"+493", "^(\\+493)@.*"},
        {"+", "^(\\+)@.*"},
        {"9*", "^9([0-9]*)@.*"},
        {"911", "^(911)@.*"},
        {"", "^()@.*"},
        // The general form.
        {"9xxx", "^(9[0-9]{3})@.*"},
        {"9xXx", "^(9[0-9]{3})@.*"},
        {"9x", "^(9[0-9])@.*"},
        {"9xxx|8xx", "^(9[0-9]{3}|8[0-9]{2})@.*"},
        {"1[2-9]xx", "^(1[2-9][0-9]{2})@.*"},
        {"9xx[", "^(9[0-9]{2})@.*"},
        {"9xx[12", "^(9[0-9]{2})@.*"},
        {"||9x|||8||", "^(9[0-9]|8)@.*"},
        {"[|9", "^(9)@.*"},
        {"9|[", "^(9|)@.*"},
        {"9|[|[|8", "^(9|||8)@.*"},
        {"[", "["},
        {"|", "|"},
        {"|||", "|||"},
        {"[1|2]", "[1|2]"},
        // Anything outside the short syntax passes unchanged.
        {"^00(.*)@.*", "^00(.*)@.*"},
        {"9.*", "9.*"},
        {"+49x", "+49x"},
        {"9**", "9**"},
        {"+4*9", "+4*9"},
        {"9x#", "9x#"},
        {"x!1", "x!1"},
    };
    for (const conversion& c : cases)
        EXPECT_EQ(dialplan_pattern_to_regex(str(c.in)).to_string(), c.out) << "pattern " << c.in;
}

TEST(DialplanReplacement, ShortFormsAndTemplates) {
    const conversion cases[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"0*", "sip:0\\1@\\r;user=phone"},
        {"100", "sip:100@\\r;user=phone"},
        {"+49*", "sip:\\+49\\1@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},
        {"+49", "sip:\\+49@\\r;user=phone"},
        {"+", "sip:\\+@\\r;user=phone"},
        {"sip:\\1@\\r;user=phone;x=\\x", "sip:\\1@\\r;user=phone;x=\\x"},
        {"0**", "0**"},
        {"\\1", "\\1"},
        {"+49x", "+49x"},
    };
    for (const conversion& c : cases)
        EXPECT_EQ(dialplan_replacement_to_uri(str(c.in)).to_string(), c.out) << "replacement " << c.in;
}

// Rule from pattern and replacement, then the rule applied by the core's
// rewrite engine with r = gw, to dialled "@dom".
struct worked {
    const char* pattern;
    const char* replacement;
    const char* dialled;
    const char* rule;     // null: not checked
    const char* result;
};

TEST(DialplanRule, WorkedExamplesThroughTheRewriteEngine) {
    const worked cases[] = {
        {"*", "", "012", "!^(\\+?[0-9]*)@.*!sip:\\1@\\r;user=phone!i", "sip:012@gw;user=phone"},
        {"0*", "+49*", "012", "!^0([0-9]*)@.*!sip:\\+49\\1@\\r;user=phone!i", "sip:+4912@gw;user=phone"},
        {"+49*", "0*", "+4912", "!^\\+49([0-9]*)@.*!sip:0\\1@\\r;user=phone!i", "sip:012@gw;user=phone"},
        {"9xxx", "", "95", "!^(9[0-9]{3})@.*!sip:\\1@\\r;user=phone!i", ""},
        {"911", "112", "911", "!^(911)@.*!sip:112@\\r;user=phone!i", "sip:112@gw;user=phone"},
        // More of the same engine properties the entries rely on.
        {"9xxx", "", "9123", nullptr, "sip:9123@gw;user=phone"},
        {"9xxx", "", "91234", nullptr, ""},
        {"9xxx|8xx", "", "812", nullptr, "sip:812@gw;user=phone"},
        {"1[2-9]xx", "", "1155", nullptr, ""},
        {"1[2-9]xx", "", "1255", nullptr, "sip:1255@gw;user=phone"},
        {"*", "", "+4930", nullptr, "sip:+4930@gw;user=phone"},
        {"+", "", "+", nullptr, "sip:+@gw;user=phone"},
        {"+", "", "+1", nullptr, ""},
        // The empty pattern never fits a dialled number.
        {"", "100", "1", nullptr, ""},
        // Letters match either case through the "i" flag.
        {"^ab([0-9]*)@.*", "sip:\\1@\\r", "AB12", nullptr, "sip:12@gw"},
        // Variables and the escaped plus of a template written by hand.
        {"9*", "sip:\\1@\\r;user=phone;x=\\x", "95", nullptr, "sip:5@gw;user=phone;x=X1"},
        // A general pattern passed as written is not anchored.
        {"9.*", "sip:\\1@\\r", "0911", nullptr, "sip:@gw"},
        // An unbalanced "(" cannot be compiled: no match, no crash.
        {"(9*", "", "95", nullptr, ""},
        // "!" in the pattern cuts the rule there: "x" becomes the
        // replacement and the rest the flags, so "9x" is looked for as is.
        {"9x!x", "", "95", "!9x!x!sip:\\1@\\r;user=phone!i", ""},
        // "!" in a replacement leaves only its first part as the template.
        {"9*", "sip:\\1!@\\r", "95", "!^9([0-9]*)@.*!sip:\\1!@\\r!i", "sip:5"},
    };
    regex_replacement_table vars;
    vars['r'] = str("gw");
    vars['x'] = str("X1");
    for (const worked& c : cases) {
        str rule = dialplan_rule(dialplan_pattern_to_regex(str(c.pattern)),
                                 dialplan_replacement_to_uri(str(c.replacement)));
        if (c.rule) {
            EXPECT_EQ(rule.to_string(), c.rule) << c.pattern << " / " << c.replacement;
        }
        str subject = str(c.dialled) + str("@dom");
        EXPECT_EQ(regex_replace(subject, rule, vars).to_string(), c.result)
            << "rule " << rule.to_string() << " subject " << subject.to_string();
    }
}

TEST(DialplanRule, EmptyReplacementTakesTheWholeRuleAsPattern) {
    // A "-" entry keeps its replacement as written: an empty one makes the
    // rule engine use the whole rule text as the pattern, which matches no
    // dialled address.
    str rule = dialplan_rule(dialplan_pattern_to_regex(str("9*")), str());
    EXPECT_EQ(rule.to_string(), "!^9([0-9]*)@.*!!i");
    EXPECT_EQ(regex_replace_simple(str("95@dom"), rule).to_string(), "");
}

TEST(DialplanRule, LongTextsStayBounded) {
    std::string digits(1024, '7');
    std::string xs(1024, 'x');
    EXPECT_EQ(dialplan_pattern_to_regex(str::from(xs)).to_string(), "^([0-9]{1024})@.*");
    str rule = dialplan_rule(dialplan_pattern_to_regex(str::from(digits)),
                             dialplan_replacement_to_uri(str::from(digits)));
    str subject = str::from(digits) + str("@dom");
    regex_replacement_table vars;
    vars['r'] = str("gw");
    EXPECT_EQ(regex_replace(subject, rule, vars).to_string(), "sip:" + digits + "@gw;user=phone");
    str rule2 = dialplan_rule(dialplan_pattern_to_regex(str::from(xs)), str::from(std::string(1024, '*')));
    EXPECT_EQ(regex_replace(subject, rule2, vars).to_string(), std::string(1024, '*'));
}

}  // namespace
