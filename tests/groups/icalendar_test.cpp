// Conference invitations: the iCalendar texts, the REQUEST e-mails and the
// downloaded PUBLISH calendar.
#include <gtest/gtest.h>

#include <sstream>

#include "conference_fixture.h"
#include "groups/conference_invitations.h"
#include "security/hash_text.h"

namespace {

using namespace conference_fixture;

// Checks how one scheduled conference becomes calendar text and invitation mails, with a short
// template whose output is known in full. SetUp stores the template, the sender, the room, two
// extension addresses and the schedule. The tests then either read conference_icalendar directly
// or call send_conference_invitations and look at the spooled mails. A test that needs other input
// changes columns of these same rows before it calls the tested function.
const char* test_template =
    "SUBJECT: Invitation {ssi variable name}\n"
    "SUMMARY: {ssi variable name}\n"
    "DESCRIPTION: PIN {ssi variable pin}, role {ssi variable role}, room {ssi variable room}\n"
    "LOCATION: {ssi variable number}\n";

// The rows d, a201 and a202 are not created here, so the base SetUp has to run before anything in
// this one uses them.
class icalendar_test : public conference_test_base {
protected:
    void SetUp() override {
        conference_test_base::SetUp();
        mail_fixture::put_template("email_conference.txt", test_template);
        domains.set(d, str("email_from"), str("pbx@pbx.example"), false, false);
        room_set("type", "scheduled");
        room_set("name", "Board");
        set_ext(a201, "email_address", "Al <al@example.org>; second@example.org");
        set_ext(a202, "email_address", "bee@example.org");
        // The end is 3600 seconds after the start. The list holds every kind of invitee: a plain
        // address, an extension number after a blank, an empty entry, an unknown name and an
        // extension without an address.
        schedule = add_schedule("111111", "222222",
                                {{"name", "Weekly"}, {"start", "951782400"}, {"end", "951786000"},
                                 {"moderator", S(dec(a201))}, {"uid", "00112233445566778899aabbccddeeff"},
                                 {"emails", "al@example.org; 202;bob@example.org;;nobody;203"}});
    }
    // Splits at CRLF and drops the separators. A last line without CRLF is kept, and a final CRLF
    // adds no empty line: "A\r\nB\r\n" gives A and B.
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(at, end - at));
            // After an unterminated last line this lands beyond the end of the text, which stops
            // the loop.
            at = end + 2;
        }
        return out;
    }
    // Moves on by one character after each hit, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
    int schedule = 0;
};

TEST_F(icalendar_test, utc_times) {
    // The epoch, a leap day in a year divisible by 400, and a time in which hour, minute and
    // second all differ from zero.
    struct time_case {
        const char* seconds;
        const char* text;
    } cases[] = {{"0", "19700101T000000Z"}, {"951782400", "20000229T000000Z"}, {"1718454645", "20240615T123045Z"}};
    for (auto& c : cases) EXPECT_EQ(S(icalendar_utc_time(str(c.seconds))), c.text);
}

TEST_F(icalendar_test, text_escaping_and_folding) {
    EXPECT_EQ(S(icalendar_text(str("a,b,c"))), "a\\,b\\,c");
    // CR and LF each become a backslash and a letter, so a line break in the input cannot end the
    // calendar line.
    EXPECT_EQ(S(icalendar_text(str("one\r\ntwo, three"))), "one\\r\\ntwo\\, three");
    // Thirteen words and twelve blanks make 64 characters, one more than a single output line may
    // have.
    std::string longer = S(icalendar_text(str("word word word word word word word word word word word word word")));
    std::vector<std::string> lines = lines_of(longer);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_LT(lines[i].size(), 64u) << lines[i];
        // rfind with position 0 is a starts-with test: each continuation line has to begin with
        // two blanks.
        if (i > 0) EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
    }
}

TEST_F(icalendar_test, published_calendar_line_for_line) {
    // The calendar shows the MD5 of the stored uid in upper-case hex, not the stored uid itself.
    std::string uid = S(md5_hex(str("00112233445566778899aabbccddeeff")).to_upper());
    std::vector<std::string> lines = lines_of(S(conference_icalendar(schedule)));
    // "PRODID" and "DTSTAMP:" only mark their position and are compared loosely below. The commas
    // from the template come out escaped, and the UID line ends in a blank.
    std::vector<std::string> expected = {
        "BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:PUBLISH", "PRODID", "BEGIN:VEVENT",
        "DTSTART:20000229T000000Z", "DTEND:20000229T010000Z", "DTSTAMP:",
        "SUMMARY:Weekly", "DESCRIPTION:PIN 111111\\, role user\\, room Board", "LOCATION:800",
        "UID:" + uid + " ", "STATUS:CONFIRMED", "SEQUENCE:1", "TRANSP:OPAQUE", "CLASS:PUBLIC", "PRIORITY:5",
        "BEGIN:VALARM", "TRIGGER:-PT15M", "ACTION:DISPLAY", "DESCRIPTION:Reminder", "END:VALARM",
        "END:VEVENT", "END:VCALENDAR"};
    // Has to be an ASSERT, because the loop indexes expected by the line number of the actual
    // text.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        if (expected[i] == "PRODID") EXPECT_EQ(lines[i].rfind("PRODID:-//PBX/", 0), 0u);
        else if (expected[i] == "DTSTAMP:") EXPECT_EQ(lines[i].size(), 24u) << lines[i];
        else EXPECT_EQ(lines[i], expected[i]);
    }
    // The UID says nothing about the PINs.
    EXPECT_EQ(count_of(S(conference_icalendar(schedule)), "222222"), 0);
    // Without a start time the result is an empty text, not a calendar with a gap.
    schedules.set(schedule, str("start"), str(""), false, false);
    EXPECT_TRUE(conference_icalendar(schedule).empty());
}

TEST_F(icalendar_test, one_mail_per_usable_invitee) {
    facility_log log(LOG_EMAIL, 5);
    EXPECT_TRUE(send_conference_invitations(schedule));
    auto mails = mail_fixture::spooled();
    // Six entries give three mails: the empty one is passed over silently, while nobody and 203
    // are each logged.
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(log.count("nobody is neither a user nor a valid email address. Not sending the conf invitation"), 1);
    EXPECT_EQ(log.count("203 does not have a valid email address. Not sending the conf invitation"), 1);
    // Listed in the order of the invitees; 202 has been replaced by the address of that extension.
    const char* to[] = {"al@example.org", "bee@example.org", "bob@example.org"};
    for (size_t i = 0; i < mails.size(); i++) {
        std::string body = S(mails[i].body);
        EXPECT_TRUE(has(S(mails[i].to), to[i])) << S(mails[i].to);
        EXPECT_EQ(S(mails[i].subject), "Invitation Weekly");
        EXPECT_TRUE(has(S(mails[i].content_type), "text/calendar; method=REQUEST;"));
        EXPECT_TRUE(has(S(mails[i].content_type), "charset=\"utf-8\""));
        EXPECT_EQ(S(mails[i].transfer_encoding), "8bit");
        EXPECT_TRUE(has(body, "METHOD:REQUEST\r\n"));
        EXPECT_TRUE(has(body, "ORGANIZER:MAILTO:al@example.org\r\n"));
        EXPECT_TRUE(has(body, "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:al@example.org\r\n"));
        EXPECT_TRUE(has(body, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:bee@example.org\r\n"));
        // Invitees that cannot be mailed still appear as attendees, under the text from the list.
        EXPECT_TRUE(has(body, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:nobody\r\n"));
        EXPECT_TRUE(has(body, "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:203\r\n"));
        // The moderator as chair, then bee, bob, nobody and 203. The moderator's own entry in the
        // list adds no second line.
        EXPECT_EQ(count_of(body, "ATTENDEE"), 5);
        // The first invitee has the moderator's address, so only that mail carries the moderator
        // PIN 222222 and the moderator role.
        bool chair = i == 0;
        EXPECT_TRUE(has(body, chair ? "PIN 222222\\, role moderator" : "PIN 111111\\, role user")) << body;
        EXPECT_TRUE(has(body, "END:VCALENDAR\r\n"));
    }
}

TEST_F(icalendar_test, moderator_without_address_gets_no_organizer_line) {
    set_ext(a201, "email_address", "");
    EXPECT_TRUE(send_conference_invitations(schedule));
    auto mails = mail_fixture::spooled();
    ASSERT_EQ(mails.size(), 3u);
    for (auto& m : mails) {
        std::string body = S(m.body);
        EXPECT_FALSE(has(body, "ORGANIZER"));
        EXPECT_FALSE(has(body, "ROLE=CHAIR"));
        EXPECT_TRUE(has(body, "PIN 111111\\, role user"));
    }
}

TEST_F(icalendar_test, invitees_with_control_bytes_are_skipped) {
    // Entries are split at semicolons only, so the CRLF and the Bcc text belong to the first
    // entry, which is dropped as a whole.
    schedules.set(schedule, str("emails"), str("evil@example.org\r\nBcc: x@example.org;bob@example.org"), false,
                  false);
    facility_log log(LOG_EMAIL, 5);
    EXPECT_TRUE(send_conference_invitations(schedule));
    auto mails = mail_fixture::spooled();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(has(S(mails[0].to), "bob@example.org"));
    // Unlike an unknown name, a skipped entry is not listed as an attendee either.
    EXPECT_FALSE(has(S(mails[0].body), "evil"));
    EXPECT_FALSE(has(S(mails[0].body), "Bcc"));
    EXPECT_EQ(log.count("Conference invitation: an invitee with control characters is skipped"), 1);
}

TEST_F(icalendar_test, nothing_without_invitees_times_or_moderator) {
    // Only empty entries, which counts as having no invitees.
    schedules.set(schedule, str("emails"), str(";;"), false, false);
    EXPECT_FALSE(send_conference_invitations(schedule));
    // A usable invitee is put back first, so that the next refusal can only come from the missing
    // moderator.
    schedules.set(schedule, str("emails"), str("bob@example.org"), false, false);
    schedules.set(schedule, str("moderator"), str(""), false, false);
    facility_log log(LOG_APP, 5);
    EXPECT_FALSE(send_conference_invitations(schedule));
    EXPECT_EQ(log.count("Cannot send conference invitation because there is no moderator"), 1);
    EXPECT_TRUE(mail_fixture::spooled().empty());
}

TEST_F(icalendar_test, shipped_template_has_the_four_lines) {
    // Replaces the template that SetUp has stored.
    ASSERT_TRUE(mail_fixture::use_shipped_template("email_conference.txt"));
    std::string calendar = S(conference_icalendar(schedule));
    // The shipped template gives the room name as the location, where the test template gives the
    // number 800.
    for (const char* part : {"SUMMARY:Weekly\r\n", "DESCRIPTION:", "111111", "LOCATION:Board"})
        EXPECT_TRUE(has(calendar, part)) << part << "\n" << calendar;
}

}  // namespace
