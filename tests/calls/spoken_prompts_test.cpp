// The prompt lists that say digits, phone numbers and the key to press.
#include <gtest/gtest.h>

#include <string>

#include "calls/spoken_prompts.h"

namespace {

// Gives EXPECT_EQ a std::string, which it can compare by value and print on failure. The second
// unnamed namespace in this file is the same namespace, so the tests there use it too.
std::string S(const str& s) { return s.to_string(); }

// No call here passes a language, so the expected paths keep the literal $a. In +49-30 x* the
// blank and the x are dropped, while plus, minus and star each get a recording.
TEST(spoken_prompts, digits_phone_numbers_and_keys) {
    // got is filled while the table is built, so every builder has run before the first
    // comparison. space10 separates the groups of a phone number: 12125551234 starts with 1 and
    // becomes 1212, 555, 1234, while 22125551234 becomes 221, 255, 512, 34.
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
    for (const row& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

}  // namespace

// The number builders read language_audio, so these run with a settings file
// of their own.
#include "../config/config_fixture.h"
#include "config/settings_catalogue.h"
#include "config/time_zones.h"

#include <fstream>
#include <sstream>

namespace {

// GoogleTest does not allow TEST and TEST_F under one suite name, so the tests that need
// config_test have a suite of their own.
class number_prompts_test : public config_test {};

// In English 23 is one recording and 24 is 20 plus 4. German says the unit first: 121 is 100, 1n,
// and, 20. The rows 2000, 2001 and 2098 open with the single bi_2000 recording, while 2099 is
// built as 2, 1000, 90, 9.
TEST_F(number_prompts_test, numbers_by_language) {
    struct row {
        const char* language;
        int32_t n;
        // Compared character for character, trailing blanks included. A magnitude of a million has
        // no words, so 1000000 gives empty text and -1000000 gives the minus prompt and the blank
        // after it. The magnitude of INT32_MIN does not even fit in int32_t.
        const char* expected;
    } rows[] = {
        {"en", 0, "$a/bi_0.wav"},
        {"en", 23, "$a/bi_23.wav"},
        {"en", 24, "$a/bi_20.wav $a/bi_4.wav"},
        {"en", 25, "$a/bi_20.wav $a/bi_5.wav"},
        {"en", 30, "$a/bi_30.wav"},
        {"de", 21, "$a/bi_1n.wav $a/mb_and.wav $a/bi_20.wav"},
        {"de", 24, "$a/bi_4.wav $a/mb_and.wav $a/bi_20.wav"},
        {"de", 30, "$a/bi_30.wav"},
        {"de", 99, "$a/bi_9.wav $a/mb_and.wav $a/bi_90.wav"},
        {"en", 100, "$a/bi_100.wav"},
        {"en", 215, "$a/bi_2.wav $a/bi_100.wav $a/bi_15.wav"},
        {"de", 121, "$a/bi_100.wav $a/bi_1n.wav $a/mb_and.wav $a/bi_20.wav"},
        {"de", 20, "$a/bi_20.wav"},
        {"de", 23, "$a/bi_3.wav $a/mb_and.wav $a/bi_20.wav"},
        {"en", 21, "$a/bi_21.wav"},
        {"en", 1000, "$a/bi_1.wav $a/bi_1000.wav"},
        {"en", 1100, "$a/bi_1.wav $a/bi_1000.wav $a/bi_100.wav"},
        {"en", 1999, "$a/bi_1.wav $a/bi_1000.wav $a/bi_9.wav $a/bi_100.wav $a/bi_90.wav $a/bi_9.wav"},
        {"en", 2000, "$a/bi_2000.wav"},
        {"en", 2001, "$a/bi_2000.wav $a/bi_1.wav"},
        {"en", 2098, "$a/bi_2000.wav $a/bi_90.wav $a/bi_8.wav"},
        {"en", 2099, "$a/bi_2.wav $a/bi_1000.wav $a/bi_90.wav $a/bi_9.wav"},
        {"en", 2100, "$a/bi_2.wav $a/bi_1000.wav $a/bi_100.wav"},
        {"en", 999999,
         "$a/bi_9.wav $a/bi_100.wav $a/bi_90.wav $a/bi_9.wav $a/bi_1000.wav $a/bi_9.wav $a/bi_100.wav $a/bi_90.wav "
         "$a/bi_9.wav"},
        {"en", 1000000, ""},
        {"en", -7, "$a/bi_minus.wav $a/bi_7.wav"},
        {"en", -1000000, "$a/bi_minus.wav "},
        {"en", INT32_MIN, "$a/bi_minus.wav "},
        {"en", INT32_MAX, ""},
    };
    for (const row& r : rows) {
        // speak_number takes no language and depends on this setting, so it must be written before
        // each call. That is why the table holds n and not a finished result.
        set_setting(s_language_audio, str(r.language), false);
        EXPECT_EQ(S(speak_number(r.n)), r.expected) << r.language << " " << r.n;
    }
}

TEST_F(number_prompts_test, decimals_clock_times_and_pauses) {
    // Must come before the table, whose initialisers already call the builders.
    set_setting(s_language_audio, str("en"), false);
    // English times use twelve hours: hour 0 is said as 12 with am, 13:00 as 1 with pm, and 00:05
    // says a 0 before the 5. German keeps 17, puts oclock after the hour even when minutes follow,
    // and has no am or pm. Seconds are not spoken, as 23:59:10 shows.
    struct row {
        const char* what;
        std::string got;
        // For pauses, 1 to 5 count units of space10 with each pair joined into space20, so 5 gives
        // space20 space20 space10. 0 and text without digits give space5; empty text and 9 give
        // the same as 2.
        const char* expected;
    } rows[] = {
        {"decimal without fraction", S(speak_decimal(str("12"))), "$a/bi_12.wav"},
        {"fraction said whole", S(speak_decimal(str("12.05"))), "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav"},
        {"12:30 en", S(speak_clock_time(str("12:30"), str("en"))), "$a/bi_12.wav $a/bi_30.wav $a/bi_pm.wav"},
        {"00:00 en", S(speak_clock_time(str("00:00"), str("en"))), "$a/bi_12.wav $a/bi_oclock.wav $a/bi_am.wav"},
        {"00:05 en", S(speak_clock_time(str("00:05"), str("en"))),
         "$a/bi_12.wav $a/bi_0.wav $a/bi_5.wav $a/bi_am.wav"},
        {"13:00 en", S(speak_clock_time(str("13:00"), str("en"))), "$a/bi_1.wav $a/bi_oclock.wav $a/bi_pm.wav"},
        {"23:59:10 en", S(speak_clock_time(str("23:59:10"), str("en"))),
         "$a/bi_11.wav $a/bi_50.wav $a/bi_9.wav $a/bi_pm.wav"},
        {"09:07 de", S(speak_clock_time(str("09:07"), str("de"))), "$a/bi_9.wav $a/bi_oclock.wav $a/bi_7.wav"},
        {"17:00 de", S(speak_clock_time(str("17:00"), str("de"))), "$a/bi_17.wav $a/bi_oclock.wav"},
        {"timestamp word 3", S(speak_timestamp_time(str("2025 03 04 09:29:00 3"), str("en"))),
         "$a/bi_9.wav $a/bi_20.wav $a/bi_9.wav $a/bi_am.wav"},
        {"pause empty", S(pause_prompt(str())), "space20"},
        {"pause no digits", S(pause_prompt(str("x"))), "space5"},
        {"pause 0", S(pause_prompt(str("0"))), "space5"},
        {"pause 1", S(pause_prompt(str("1"))), "space10"},
        {"pause 2", S(pause_prompt(str("2"))), "space20"},
        {"pause 3", S(pause_prompt(str("3"))), "space20 space10"},
        {"pause 4", S(pause_prompt(str("4"))), "space20 space20"},
        {"pause 5", S(pause_prompt(str("5"))), "space20 space20 space10"},
        {"pause 9", S(pause_prompt(str("9"))), "space20"},
        {"press key language", S(press_key_prompt(str("3"), str("fr"))), "audio_fr/bi_press_3.wav"},
        {"press digit 7", S(press_digit_prompt(7)), "$a/bi_press_7.wav"},
        {"press digit 10", S(press_digit_prompt(10)), ""},
        {"press digit -1", S(press_digit_prompt(-1)), ""},
        {"digits in a language", S(speak_digits(str("1#"), str("de"))), "audio_de/bi_1.wav audio_de/bi_pound.wav"},
        {"eight digits 3-3-2", S(speak_phone_number(str("12345678"))),
         "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav space10 $a/bi_4.wav $a/bi_5.wav $a/bi_6.wav space10 $a/bi_7.wav "
         "$a/bi_8.wav"},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
    // One character outside the dial set makes the whole text false, where speak_digits just skips
    // it. Empty text is false too.
    struct dial {
        const char* text;
        bool expected;
    } dials[] = {{"", false}, {"12#", true}, {"12a", false}, {"+1-2.3*", true}, {" 1", false}};
    for (const dial& d : dials) EXPECT_EQ(is_dial_string(str(d.text)), d.expected) << d.text;
}

TEST_F(number_prompts_test, dates_relative_to_now) {
    set_setting(s_language_audio, str("en"), false);
    // 2025-03-04 14:30:00 UTC is a Tuesday.
    const uint32_t now = 1741098600;
    // With GMT the local times follow by plain subtraction: now - 3600 is 13:30, said as 1, 30,
    // pm. Two days back is 2 March, said with month and day; 100 days back is 24 November 2024,
    // which also gets its year as 2000, 20, 4.
    struct row {
        const char* what;
        uint32_t event;
        const char* expected;
    } rows[] = {
        {"earlier today", now - 3600, "$a/bi_today.wav $a/bi_1.wav $a/bi_30.wav $a/bi_pm.wav"},
        {"yesterday", now - 86400, "$a/bi_yesterday.wav $a/bi_2.wav $a/bi_30.wav $a/bi_pm.wav"},
        {"two days ago", now - 2 * 86400, "$a/bi_mar.wav $a/bi_2th.wav space10 $a/bi_2.wav $a/bi_30.wav $a/bi_pm.wav"},
        {"last year", now - 100 * 86400,
         "$a/bi_nov.wav $a/bi_24th.wav $a/bi_2000.wav $a/bi_20.wav $a/bi_4.wav space10 $a/bi_2.wav $a/bi_30.wav "
         "$a/bi_pm.wav"},
    };
    for (const row& r : rows)
        EXPECT_EQ(S(speak_date_time(r.event, now, str("en"), str("GMT"))), r.expected) << r.what;
}

TEST_F(number_prompts_test, yesterday_across_local_midnight_with_daylight_saving) {
    set_setting(s_language_audio, str("en"), false);
    std::ifstream in(TOLVARD_SOURCE_DIR "/tests/provisioning/timezones.xml");
    std::stringstream text;
    text << in.rdbuf();
    // Stops here if no zone was read, since the Berlin rows would then fail for a reason unrelated
    // to dates.
    ASSERT_GT(read_time_zones(str::from(text.str())), 0);
    struct row {
        const char* what;
        // Both moments vary because the wording depends on local calendar days, not on elapsed
        // seconds. In the spring row the gap is 82800 seconds, less than 86400, and still means
        // yesterday.
        uint32_t event, now;
        const char* zone;
        const char* expected;
    } rows[] = {
        // 30 June 23:30 and 1 July 00:30 summer time: one UTC day, two local days.
        {"summer night Berlin", 1751319000, 1751322600, "Europe/Berlin",
         "$a/bi_yesterday.wav $a/bi_11.wav $a/bi_30.wav $a/bi_pm.wav"},
        {"same moments GMT", 1751319000, 1751322600, "GMT", "$a/bi_today.wav $a/bi_9.wav $a/bi_30.wav $a/bi_pm.wav"},
        // 30 March 2025 00:30 CET, asked on 31 March 00:30 CEST: the 23-hour day between.
        {"after the spring change", 1743291000, 1743373800, "Europe/Berlin",
         "$a/bi_yesterday.wav $a/bi_12.wav $a/bi_30.wav $a/bi_am.wav"},
        {"1 January asked on 2 January", 1735691400, 1735777800, "Europe/Berlin",
         "$a/bi_yesterday.wav $a/bi_1.wav $a/bi_30.wav $a/bi_am.wav"},
        {"31 December asked on 1 January", 1735605000, 1735691400, "Europe/Berlin",
         "$a/bi_dec.wav $a/bi_31th.wav $a/bi_2000.wav $a/bi_20.wav $a/bi_4.wav space10 $a/bi_1.wav $a/bi_30.wav "
         "$a/bi_am.wav"},
    };
    // The last two rows have the same gap of 86400 seconds. Inside one year the answer is
    // yesterday; across New Year the full date with its year is expected.
    for (const row& r : rows) EXPECT_EQ(S(speak_date_time(r.event, r.now, str("en"), str(r.zone))), r.expected) << r.what;
}

}  // namespace
