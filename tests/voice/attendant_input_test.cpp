// What the keys dialled into the auto attendant mean: the telephone keys of
// names, the completion forms, the menu entries, the name search and the
// night service.
#include <gtest/gtest.h>
#include <string.h>

#include "attendant_fixture.h"
#include "voice/account_permissions.h"
#include "voice/attendant_keys.h"

namespace {

using namespace attendant_fixture;

TEST(keypad_digits, letters_map_to_their_keys_and_everything_else_to_1) {
    struct {
        const char* name;
        const char* digits;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "22233344455566677778889999"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "22233344455566677778889999"},
        {"Zoe 7", "96317"},
        {"Ann-Marie", "266162743"},
        {" Z", "19"},
        {"0123456789", "0123456789"},
        {"O'Neil.,!", "616345111"},
        {"J\xc3\xb6rg", "51174"},  // the two bytes of a UTF-8 letter give 11
        {"\x7f\x80\xff", "111"},
        {"", ""},
    };
    for (auto& c : cases) {
        str digits = name_to_keypad_digits(str(c.name));
        EXPECT_EQ(S(digits), c.digits) << c.name;
        EXPECT_EQ(digits.length(), (int)strlen(c.name)) << c.name;
    }
}

TEST(keypad_digits, id_sets_join_ascending) {
    EXPECT_EQ(S(join_id_set({})), "");
    EXPECT_EQ(S(join_id_set({7})), "7");
    EXPECT_EQ(S(join_id_set({12, 3, 7})), "3 7 12");
}

class attendant_input_test : public attendant_test_base {
protected:
    void SetUp() override {
        attendant_test_base::SetUp();
        aa = make_auto_attendant();
        row = record_of(aa);
    }
    void set(const char* column, const char* value) { attendants.set(row, str(column), str(value), false, false); }
    // Evaluates the text as dialled with the last key; the result code,
    // "target dialled" afterwards.
    std::string classify(const char* text, const char* key, std::string* after = nullptr) {
        std::string result;
        run([&](attendant& a) {
            a.dialled = str(text);
            result = S(a.classify_input(str(key)));
            if (after) *after = std::to_string(a.target) + " " + S(a.dialled);
        });
        return result;
    }
    int aa = 0, row = 0;
};

TEST_F(attendant_input_test, completion_forms) {
    int a41 = add_account(d, "41");
    add_account(d, "4711");
    int a555 = add_account(d, "555");
    struct {
        const char* completion;
        const char* trigger;
        const char* dialled;
        const char* key;
        const char* result;
        int target;
    } cases[] = {
        // A fixed length: the third key decides.
        {"3", "", "20", "0", "", 0},
        {"3", "", "202", "2", "c", 0},  // filled in below: 202 exists
        {"3", "", "209", "9", "c", 0},
        {"3", "", "2020", "0", "", 0},
        {"3", "209#", "209", "9", "", 0},  // the keys begin the name trigger
        {"3", "209", "209", "9", "n", 0},
        // "pound": nothing until "#".
        {"pound", "", "202", "2", "", 0},
        {"pound", "", "202", "#", "c", 0},
        {"pound", "", "999", "#", "c", 0},
        // Automatic: an account completes, an alias that begins with the
        // keys waits, anything else is complete without a target.
        {"", "", "41", "1", "c", 0},
        {"", "", "4", "4", "", 0},
        {"", "", "471", "1", "", 0},
        {"", "", "48", "8", "c", 0},
        {"", "", "55", "5", "", 0},
        {"auto", "", "555", "5", "c", 0},
        {"", "*9", "*", "*", "", 0},  // pending on the trigger
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.completion) + " " + c.dialled + " " + c.key);
        set("completion", c.completion);
        set("name_trigger", c.trigger);
        std::string after;
        EXPECT_EQ(classify(c.dialled, c.key, &after), c.result);
        int want = c.target;
        if (!strcmp(c.dialled, "202") && !strcmp(c.result, "c")) want = a202;
        if (!strcmp(c.dialled, "41")) want = a41;
        if (!strcmp(c.dialled, "555")) want = a555;
        EXPECT_EQ(after, std::to_string(want) + " " + c.dialled);
    }
}

TEST_F(attendant_input_test, mailbox_prefix_and_excluded_numbers) {
    domains.set(d, str("mb_prefix"), str("8"), false, false);
    int a41 = add_account(d, "41");
    add_account(d, "42", "hunts");
    set("completion", "3");
    std::string after;
    EXPECT_EQ(classify("841", "1", &after), "m");
    EXPECT_EQ(after, std::to_string(a41) + " 841");
    // Only an extension has a mailbox: a hunt group's number is dialled on,
    // here complete at its fixed length plus the prefix (no such account).
    EXPECT_EQ(classify("842", "2", &after), "");
    EXPECT_EQ(classify("8420", "0", &after), "c");
    EXPECT_EQ(after, "0 8420");
    {
        facility_log log(LOG_APP, 7);
        domains.set(d, str("voicemail"), str("sip:vm@voicemail.example"), false, false);
        EXPECT_EQ(classify("841", "1", &after), "");
        EXPECT_EQ(log.count("Mailbox prefix ignored because external voicemail in use"), 1);
        EXPECT_EQ(classify("8410", "0", &after), "c");
        EXPECT_EQ(mailbox_prefix_account(d, str("841")), 0);
        domains.set(d, str("voicemail"), str(), false, false);
    }
    EXPECT_EQ(mailbox_prefix_account(d, str("841")), a41);
    set_ext(a41, "mb_enable", "false");
    EXPECT_EQ(mailbox_prefix_account(d, str("841")), 0);
    EXPECT_EQ(mailbox_prefix_account(d, str("41")), 0);
    // An excluded number never names its account; menu keys still work.
    set("excluded", "  201 202 ");
    set("input_2", "202");
    set("code_2", "203");
    EXPECT_EQ(classify("201", "1", &after), "c");
    EXPECT_EQ(after, "0 201");
    EXPECT_EQ(classify("202", "2", &after), "r");
    EXPECT_EQ(after, "0 203");
    EXPECT_EQ(classify("203", "3", &after), "c");
    EXPECT_EQ(after, std::to_string(a203) + " 203");
    run([&](attendant& a) {
        EXPECT_FALSE(a.target_allowed(str("202")));
        EXPECT_TRUE(a.target_allowed(str("20")));
        EXPECT_TRUE(a.target_allowed(str("")));
    });
}

TEST_F(attendant_input_test, menu_entries) {
    set("completion", "pound");
    set("input_0", "0");
    set("code_0", "(978) 555-0100");
    set("input_1", "9");
    set("prompt_1", "lang");
    set("first_lang", "en");
    set("second_lang", "de");
    set("input_2", "1xx");
    set("code_2", "3*");
    set("input_3", "7");
    set("input_4", "44");
    set("code_4", "sip:x@y");
    set("input_5", "5*");
    set("code_5", "6*");
    std::string after;
    // A fixed entry: its code normalised.
    EXPECT_EQ(classify("0", "0", &after), "r");
    EXPECT_EQ(after, "0 +19785550100");
    // The language key swaps between the two languages and saves the call.
    EXPECT_EQ(classify("9", "9", &after), "l");
    EXPECT_EQ(after, "0 ");
    EXPECT_EQ(col(call, "lang"), "de");
    EXPECT_EQ(classify("9", "9"), "l");
    EXPECT_EQ(col(call, "lang"), "en");
    // A pattern entry rewrites the number.
    EXPECT_EQ(classify("1", "1"), "");
    EXPECT_EQ(classify("12", "2"), "");
    EXPECT_EQ(classify("123", "3", &after), "r");
    EXPECT_EQ(after, "0 3123");
    // An entry without code is no menu key; a rewrite that gives nothing
    // leaves the decision to the other entries.
    EXPECT_EQ(classify("7", "7"), "");
    EXPECT_EQ(classify("1234", "#"), "c");
    // "*" is a pattern character unless special_key is "false".
    EXPECT_EQ(classify("512", "2", &after), "r");
    EXPECT_EQ(after, "0 612");
    set("special_key", "false");
    EXPECT_EQ(classify("512", "2"), "");
    // The keys followed by "#" take the code as written.
    EXPECT_EQ(classify("4", "#", &after), "c");
    set("input_4", "4#");
    EXPECT_EQ(classify("4", "#", &after), "r");
    EXPECT_EQ(after, "0 sip:x@y");
    EXPECT_EQ(classify("4", "4"), "");
}

TEST_F(attendant_input_test, name_search) {
    struct person {
        const char* number;
        const char* first;
        const char* display;
    } people[] = {
        {"301", "Bob", "Robert Smith"}, {"302", "Amy", ""},     {"303", "", "Tom"},
        {"304", "Tom", "T. Hardy"},     {"305", "Zoe", "Zoey"}, {"306", "", ""},
    };
    std::map<std::string, int> ids;
    for (auto& p : people) {
        int a = add_account(d, p.number);
        ids[p.number] = a;
        set_ext(a, "first_name", p.first);
        set_ext(a, "display_name", p.display);
    }
    add_account(d, "307", "hunts");
    auto search = [&](const char* keys, std::string* target_and_candidates = nullptr) {
        std::string result;
        run([&](attendant& a) {
            a.name_digits = str(keys);
            a.target = -1;
            a.candidates = str();
            result = S(a.name_search());
            if (target_and_candidates) *target_and_candidates = std::to_string(a.target) + " " + S(a.candidates);
        });
        return result;
    };
    std::string tc;
    // Bob (262) and Amy (269) share the first key and the second.
    EXPECT_EQ(search("2"), "");
    EXPECT_EQ(search("26"), "");
    EXPECT_EQ(search("262", &tc), "c");
    EXPECT_EQ(tc, std::to_string(ids["301"]) + " ");
    EXPECT_EQ(search("269", &tc), "c");
    EXPECT_EQ(tc, std::to_string(ids["302"]) + " ");
    // The display name counts when the first name does not match.
    EXPECT_EQ(search("7", &tc), "c");
    EXPECT_EQ(tc, std::to_string(ids["301"]) + " ");
    // Two Toms: the first name of one, the display name of the other.
    EXPECT_EQ(search("8", &tc), "s");
    EXPECT_EQ(tc, "-1 " + std::to_string(ids["303"]) + " " + std::to_string(ids["304"]));
    EXPECT_EQ(search("866", &tc), "s");
    EXPECT_EQ(search("55", &tc), "c");
    EXPECT_EQ(tc, "0 ");
    // Excluded names are skipped, the rest still found.
    set("excluded", "303");
    EXPECT_EQ(search("866", &tc), "c");
    EXPECT_EQ(tc, std::to_string(ids["304"]) + " ");
    set("min_digits", "3");
    EXPECT_EQ(search("96", &tc), "");
    EXPECT_EQ(tc, "-1 ");
    EXPECT_EQ(search("963", &tc), "c");
    EXPECT_EQ(tc, std::to_string(ids["305"]) + " ");
    std::map<int, str> found;
    find_name_candidates(row, d, found, str("8"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(S(found[ids["304"]]), "866");
    found.clear();
    find_name_candidates(row, d, found, str(""));
    EXPECT_EQ(found.size(), 8u);  // every extension (201 to 203 have no names) but the excluded
    EXPECT_EQ(found.count(ids["303"]), 0u);
}

TEST_F(attendant_input_test, night_service) {
    int flag_on = add_account(d, "800", "srvflags");
    int flag_off = add_account(d, "801", "srvflags");
    srvflags.set(record_of(flag_on), str("state"), str("true"), false, false);
    srvflags.set(record_of(flag_off), str("state"), str("false"), false, false);
    struct {
        const char* flag;
        const char* night;
        bool taken;
        const char* line;  // logged
        int level;
    } cases[] = {
        {"#T", "203", true, "Attendant: Redirect all calls to 203", 7},
        {"801 800", "202 203", true, "Attendant: Goto night service 203", 7},
        {"201 800", "202 203", true, "Attendant: Account 201 is not a Service Flag", 3},
        {"801 800", "202", false, "", 0},          // the second pair has no destination
        {"801  800", "202 ", false, "", 0},
        {"", "203", false, "", 0},
        {"801", "202 203", false, "", 0},
        {"999 #t", "202 203", true, "Attendant: Account 999 is not a Service Flag", 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " / " + c.night);
        set("flag", c.flag);
        set("night", c.night);
        cobj_set_ivr(call, aa, str("attendant"));
        legs.set(primary, str("state"), str(), false, false);
        cobjs.set(call, str("ia"), str(), false, false);
        facility_log log(LOG_APP, 7);
        bool taken = false;
        int left = -1;
        run([&](attendant& a) {
            taken = a.check_night_service();
            left = a.cobj;
        });
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(left, c.taken ? 0 : call);
        if (*c.line) {
            EXPECT_EQ(log.count(c.line), 1);
        }
        if (c.taken) {
            // The call went on to the night destination.
            EXPECT_EQ(col(call, "ia"), std::to_string(a203));
        }
    }
}

}  // namespace
