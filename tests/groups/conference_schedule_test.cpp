// Scheduled conferences: creation, PINs, typed dates and times, the user's
// list and the room choice.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "conference_fixture.h"
#include "config/translation.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/time.h"
#include "groups/conference_schedules.h"
#include "config/time_zones.h"

namespace {

using namespace conference_fixture;

// Exercises the life of a scheduled conference: date and time parsing, creation with generated
// PINs, the user's list with its clean-up, and the choice of rooms. The set-up turns room 800 into
// a scheduled one named "Board", which the list of rooms depends on. Most tests call the functions
// directly and then read the schedules table, the log or the HTML they return; no handler events
// are needed. Times are compared as UTC seconds, built by utc().
class schedule_test : public conference_test_base {
protected:
    void SetUp() override {
        conference_test_base::SetUp();
        // The moderator rules' texts come from the stored dictionary.
        register_stored_files();
        // Has to follow register_stored_files, which makes the dictionary available to load.
        load_dictionary();
        room_set("type", "scheduled");
        room_set("name", "Board");
    }
    void create(const char* user, const char* room_text, const char* date, const char* start = "10:00",
                const char* end = "11:00") {
        // The last two arguments are the rules for a moderator entering and leaving; the second of
        // them is read back as mod_exit below.
        create_scheduled_conference(str(user), str(room_text), str(date), str(start), str(end), str("Weekly"),
                                    str(""), str("false"), str("unmute_enter"), str("mute_all"));
    }
    static uint32_t utc(int y, int mo, int d, int h, int mi, int s) {
        // The struct counts years from 1900 and months from 0, so June 2026 is stored as 126 and
        // 5. timegm reads it as UTC, which keeps the result independent of the machine's time
        // zone.
        struct tm t = {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return (uint32_t)timegm(&t);
    }
    static bool digits_only(const std::string& s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        // An empty text fails, so a PIN that could not be generated is not taken for a valid one.
        return !s.empty();
    }
};

TEST_F(schedule_test, typed_dates_and_times) {
    // A date without a year, or with year 0, is read as this year, so the expected values need the
    // current one. It is taken in GMT, the zone the cases are parsed in.
    int year = utc_to_local_time((uint32_t)timestamp::now().to_seconds(), str("GMT")).year;
    struct time_case {
        const char* date;
        const char* time;
        // Zero is the answer for input that is refused.
        uint32_t expected;
    } cases[] = {
        {"6/1/2026", "2:30PM", utc(2026, 6, 1, 14, 30, 0)},
        {"6/1/2026", "2:30p", utc(2026, 6, 1, 14, 30, 0)},
        {"6/1/26", "14:30:15", utc(2026, 6, 1, 14, 30, 15)},
        {"6/1/24", "9:05", utc(2024, 6, 1, 9, 5, 0)},
        {"6/1", "10:00", utc(year, 6, 1, 10, 0, 0)},
        {"6/1/0", "10:00", utc(year, 6, 1, 10, 0, 0)},
        {"6/1/2026", "12:15AM", utc(2026, 6, 1, 0, 15, 0)},
        {"6/1/2026", "12:15PM", utc(2026, 6, 1, 12, 15, 0)},
        {"13/45/2024", "10:00", 0},
        {"6/1/2024", "25:99", 0},
        {"6/4294967297/2024", "10:00", 0},
        {"6/1/99999999999", "10:00", 0},
        {"2024", "10:00", 0},
        {"6/1/1999", "10:00", 0},
    };
    // The month comes first and a two-digit year counts from 2000, so "6/1/26" is 1 June 2026.
    // 12:15AM is a quarter past midnight, and 12:15PM stays at 12:15. The day 4294967297 is 2^32 +
    // 1: cut to 32 bits it would become 1 and pass as a valid date, so it has to be refused by its
    // full value.
    for (const time_case& c : cases)
        EXPECT_EQ(parse_local_date_time(str("GMT"), str(c.date), str(c.time)), c.expected) << c.date << " " << c.time;
    facility_log log(LOG_APP, 5);
    EXPECT_EQ(parse_local_date_time(str("GMT"), str("6/1/2024"), str("")), 0u);
    // The line ends in a space because the date is followed by a space and then the empty time.
    EXPECT_EQ(log.count("Invalid time 6/1/2024 "), 1);
    // An empty date is today.
    EXPECT_NE(parse_local_date_time(str("GMT"), str(""), str("10:00")), 0u);
}

TEST_F(schedule_test, failures_store_nothing) {
    struct failure_case {
        const char* user;
        const char* room;
        const char* date;
        const char* line;
    } cases[] = {
        {"0", "800", "6/1/2030", "Creating conference: User not found"},
        {"", "800", "6/1/2030", "Creating conference: User not found"},
        {nullptr, "999", "6/1/2030", "Conference room 999 not found"},
        {nullptr, "202", "6/1/2030", "Account 202 is not a conference"},
        {nullptr, "800", "6012030", "Setup conference: Time specification not okay"},
        {nullptr, "800", "13/45/2030", "Setup conference: Time specification not okay"},
    };
    for (const failure_case& c : cases) {
        // A new log for each row, because several rows expect the same line and the count must
        // stay at 1.
        facility_log log(LOG_APP, 5);
        // A null user stands for account 201, whose row id is known only at run time. The empty
        // text is a case of its own and must not be replaced.
        std::string user = c.user ? c.user : S(dec(a201));
        create(user.c_str(), c.room, c.date);
        EXPECT_EQ(log.count(c.line), 1) << c.line;
        // The table is not cleared between rows, so a single stray row would fail this case and
        // those after it.
        EXPECT_EQ(schedules.row_count(), 0) << c.line;
    }
}

TEST_F(schedule_test, created_row_and_pin_lengths) {
    struct length_case {
        const char* length;
        size_t digits;
    } cases[] = {{"", 6}, {"0", 6}, {"3", 6}, {"4", 4}, {"12", (size_t)conference_pin_max_length}};
    for (const length_case& c : cases) {
        room_set("length", c.length);
        create(S(dec(a201)).c_str(), "800", "6/1/2030", "10:00", "9:00");
        // Rows of earlier rounds stay in the table, so the new one is picked as the last.
        int row = schedules.last_row_id();
        ASSERT_NE(row, 0);
        std::string upin = S(schedules.get(row, str("upin"))), mpin = S(schedules.get(row, str("mpin")));
        EXPECT_EQ(upin.size(), c.digits) << c.length;
        EXPECT_EQ(mpin.size(), c.digits) << c.length;
        EXPECT_TRUE(digits_only(upin) && digits_only(mpin));
        // A caller's role is told by the PIN alone, so the two PINs of one conference must differ.
        EXPECT_NE(upin, mpin);
        EXPECT_EQ(S(schedules.get(row, str("id"))), S(dec(room)));
        EXPECT_EQ(S(schedules.get(row, str("moderator"))), S(dec(a201)));
        // An end before the start is kept as given.
        EXPECT_EQ(schedules.get(row, str("start")).to_uint(), utc(2030, 6, 1, 10, 0, 0));
        EXPECT_EQ(schedules.get(row, str("end")).to_uint(), utc(2030, 6, 1, 9, 0, 0));
        EXPECT_EQ(S(schedules.get(row, str("mod_exit"))), "mute_all");
        EXPECT_EQ(schedules.get(row, str("uid")).length(), 32);
    }
}

TEST_F(schedule_test, pins_avoid_every_taken_value) {
    // One-digit PINs: 0 to 8 are taken in this room (as upin or mpin), so
    // only 9 is left; with 9 to avoid as well, none is.
    for (int i = 0; i < 9; i += 2) add_schedule(std::to_string(i).c_str(), std::to_string(i + 1).c_str());
    schedules.set(schedules.last_row_id(), str("mpin"), str(""), false, false);
    EXPECT_EQ(S(generate_conference_pin(1, room)), "9");
    // When no value is left the result is an empty text, and the search ends instead of going
    // round for ever.
    EXPECT_EQ(S(generate_conference_pin(1, room, str("9"))), "");
    // A moderator PIN of another room with the same value is taken too:
    // both would name one mixer.
    schedules.clear();
    int other_room = add_account(d, "801", "conferences");
    for (int i = 0; i < 9; i++) {
        int s = schedules.create_row(false);
        schedules.set(s, str("id"), dec(other_room), false, false);
        // Stored as "00" to "08", yet the one-digit values 0 to 8 count as taken: PINs are
        // compared by their number and not by their text.
        schedules.set(s, str("mpin"), str::format("0%d", i), false, false);
    }
    EXPECT_EQ(S(generate_conference_pin(1, room)), "9");
}

TEST_F(schedule_test, list_deletes_expired_rows_and_links_recordings) {
    uint32_t now = (uint32_t)timestamp::now().to_seconds();
    auto add = [&](const char* name, uint32_t start, const char* record, const char* mpin) {
        // The participant PIN is the same in all three rows, which the list does not mind; the
        // moderator PIN differs, because the recording's file name is made from it.
        int s = add_schedule("1111", mpin,
                             {{"name", name}, {"start", S(str::format("%u", start))},
                              {"end", S(str::format("%u", start + 3600))}, {"record", record},
                              {"moderator", S(dec(a201))}, {"mod_enter", "unmute_enter"}});
        return s;
    };
    // Two conferences ended almost three days ago and one starts tomorrow. Of the two old ones
    // just the one without a recording is expected to go.
    int expired = add("Old", now - 3 * 86400, "false", "200001");
    int kept = add("Recorded", now - 3 * 86400, "true", "200002");
    int coming = add("<b>Next</b>", now + 86400, "false", "200003");
    facility_log log(LOG_APP, 6);
    make_directories(str("recordings/x"));
    ASSERT_TRUE(write_file(str(""), conference_recording_file(str("200002"))));
    // The page address comes with a query of its own, which must be cut off before the list adds
    // its parameters; the links below therefore follow directly after "usr_conf.htm?".
    std::string html = S(list_scheduled_conferences(str("/usr_conf.htm?x=1"), dec(a201)));
    EXPECT_EQ(log.count("Deleting expired conference Old"), 1);
    EXPECT_FALSE(schedules.has_row(expired));
    EXPECT_TRUE(has(html, "Recorded (R)"));
    EXPECT_FALSE(has(html, "<b>Next"));
    // The name is typed by a user and goes into HTML, so its angle brackets must arrive as
    // character references.
    EXPECT_TRUE(has(html, "&#60;b&#62;Next"));
    EXPECT_TRUE(has(html, S(str::format("usr_conf.htm?delete_conf=%d", kept))));
    EXPECT_TRUE(has(html, S(str::format("usr_conf.htm?sched_conf=%d", coming))));
    EXPECT_TRUE(has(html, S(str::format("id=\"conf_%d\" style=\"display:none\"", coming))));
    EXPECT_TRUE(has(html, "Unmute when the moderator enters"));
    // The empty recording gets no link yet; the older conference comes first.
    EXPECT_FALSE(has(html, "load_conf"));
    EXPECT_LT(html.find("Recorded"), html.find("Next"));
    ASSERT_TRUE(write_file(str("RIFF"), conference_recording_file(str("200002"))));
    html = S(list_scheduled_conferences(str("usr_conf.htm"), dec(a201)));
    EXPECT_TRUE(has(html, S(str::format("usr_conf.htm?load_conf=%d", kept))));

    delete_scheduled_conference(kept);
    EXPECT_FALSE(schedules.has_row(kept));
    // The file held "RIFF" before, so reading nothing now shows that deleting the conference took
    // its recording along.
    EXPECT_TRUE(read_file(conference_recording_file(str("200002")), true).empty());
}

TEST_F(schedule_test, room_choice) {
    // Taken while the room is still scheduled, so despite its name this holds the list that offers
    // room 800. It is compared at the end.
    std::string none = S(scheduled_room_select(dec(a201), str("room"), str("No room")));
    room_set("type", "open");
    // An open room is not offered, which leaves the list empty; then the given text appears as a
    // single choice with the value "-", escaped like other text.
    EXPECT_EQ(S(scheduled_room_select(dec(a201), str("room"), str("No <room>"))),
              "<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n<option value=\"-\">No &#60;room&#62;</option>\r\n"
              "</select>\r\n");
    EXPECT_EQ(none,
              "<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n<option value=\"800\">Board (800)</option>\r\n"
              "</select>\r\n");
}

}  // namespace
