// The prompt lists that say digits, phone numbers and the key to press.
#include <gtest/gtest.h>

#include <string>

#include "voice/spoken_prompts.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// The rows compare whole prompt lists. speak_digits skips what has no recording, so in "+49-30 x*"
// the blank and the x vanish while plus, minus and star are spoken. For eleven digits the first
// one picks the grouping: 12125551234 is split 1-212... as 1212, 555, 1234, but 22125551234 as
// 221, 255, 512, 34. "space10" stands between groups, not after the last.
TEST(spoken_prompts, digits_phone_numbers_and_keys) {
    struct row {
        const char* what;
        std::string got;
        const char* expected;
    } rows[] = {
        {"dial characters only", S(speak_digits(str("+49-30 x*"))),
         "$a/bi_plus.wav $a/bi_4.wav $a/bi_9.wav $a/bi_minus.wav $a/bi_3.wav $a/bi_0.wav $a/bi_star.wav"},
        {"no dial character", S(speak_digits(str("abc"))), ""},
        {"eleven digits with 1: 4-3-4", S(speak_phone_number(str("12125551234"))),
         "$a/bi_1.wav $a/bi_2.wav $a/bi_1.wav $a/bi_2.wav space10 $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav space10 "
         "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/bi_4.wav"},
        {"eleven digits with 2: 3-3-3-2", S(speak_phone_number(str("22125551234"))),
         "$a/bi_2.wav $a/bi_2.wav $a/bi_1.wav space10 $a/bi_2.wav $a/bi_5.wav $a/bi_5.wav space10 $a/bi_5.wav "
         "$a/bi_1.wav $a/bi_2.wav space10 $a/bi_3.wav $a/bi_4.wav"},
        {"four digits in one group", S(speak_phone_number(str("2012"))),
         "$a/bi_2.wav $a/bi_0.wav $a/bi_1.wav $a/bi_2.wav"},
        {"empty number", S(speak_phone_number(str())), ""},
        {"pound", S(press_key_prompt(str("#"))), "$a/bi_press_pound.wav"},
        {"star", S(press_key_prompt(str("*"))), "$a/bi_press_star.wav"},
        {"digit", S(press_key_prompt(str("3"))), "$a/bi_press_3.wav"},
    };
    // The match is exact, so a doubled or trailing blank in a list fails too; r.what tells which
    // row it was.
    for (const row& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

}  // namespace
