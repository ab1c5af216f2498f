// Conference rooms: the PIN dialogue, joining the mixer, leaving, the
// moderator rules and the keypad.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "../common/spoken_keys.h"
#include "conference_fixture.h"
#include "config/wipers.h"
#include "core/file.h"
#include "calls/spoken_prompts.h"

namespace {

using namespace conference_fixture;

// Walks callers through the room's dialogue and checks both the row and the commands sent. A call
// moves from the welcome through enterpin, and possibly ask and rec, to rightpin and at last to
// conference; column "is" holds that state, i1 the PIN digits, i2 the keypad code, i3 the role and
// i4 the conference id. An eof moves the prompts on and a key may end a step early. Later tests
// place calls straight in a conference to check the moderator rules, the keypad and the caller
// list.
class conference_test : public conference_test_base {};

TEST_F(conference_test, open_room_without_pins_and_intro_goes_straight_in) {
    room_set("intro", "none");
    new_call();
    auto out = sent();
    EXPECT_EQ(state(), "conference");
    // Without a schedule the conference is named by a minus sign and the room's row id, so room 12
    // gives "-12".
    std::string id = "-" + S(dec(room));
    EXPECT_EQ(col(call, "i4"), id);
    EXPECT_EQ(col(call, "state"), "connected");
    auto states = commands(out, "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["ConfDest"], id);
    EXPECT_EQ(states[0]["PlayFile"], "");
    EXPECT_EQ(states[0]["Moderator"], "false");
    // There is no other caller yet who could hear an announcement.
    EXPECT_TRUE(commands(out, "PlayConferenceAnnoucement").empty());
    EXPECT_FALSE(col(call, "i5").empty());
}

TEST_F(conference_test, welcome_then_pin_prompt_and_first_digit_stops_it) {
    room_set("pin", "1234");
    new_call();
    auto files = played(sent());
    ASSERT_EQ(files.size(), 1u);
    // Silence is played first, while the welcome already waits in column "if" for the next eof.
    EXPECT_TRUE(has(files[0], "space10")) << files[0];
    EXPECT_EQ(col(call, "if"), "$a/co_welcome_conference.wav");
    eof();
    EXPECT_TRUE(has(played(sent())[0], "co_welcome_conference.wav"));
    eof();
    EXPECT_EQ(state(), "enterpin");
    EXPECT_TRUE(has(played(sent())[0], "co_enter_pin.wav"));
    keys("1");
    auto stop = commands(sent(), "SetDialogState");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0]["PlayFile"], "");
    // An empty PlayFile stops the prompt; AnalyseDTMF has to be sent with it so that the remaining
    // digits still arrive.
    EXPECT_EQ(stop[0]["AnalyseDTMF"], "true");
    EXPECT_EQ(col(call, "i1"), "1");
}

// One PIN attempt: pin is the moderator's and upin the participant's. The state and role are those
// expected once the typed digits have been handled.
struct pin_case {
    const char* name;
    const char* pin;
    const char* upin;
    const char* typed;
    const char* state;
    const char* role;
    bool wrong_prompt;
};

TEST_F(conference_test, pins_of_a_room_without_schedule) {
    // Input is judged as soon as it is as long as the shorter PIN. With "123456" and "99" this
    // happens after two digits, so "12" is already wrong and the six digits can't be completed.
    // With two equal PINs the moderator's is the one that counts.
    const pin_case cases[] = {
        {"moderator", "1234", "5678", "1234", "rightpin", "chair", false},
        {"participant", "1234", "5678", "5678", "rightpin", "participant", false},
        {"wrong pin of that length", "1234", "5678", "1111", "wrongpin", "", true},
        {"shorter input waits", "1234", "5678", "12", "enterpin", "", false},
        {"equal pins make a moderator", "1234", "1234", "1234", "rightpin", "chair", false},
        {"shorter upin makes the moderator pin unreachable", "123456", "99", "12", "wrongpin", "", true},
    };
    for (const pin_case& c : cases) {
        SCOPED_TRACE(c.name);
        room_set("pin", c.pin);
        room_set("upin", c.upin);
        // Until the caller is admitted i5 counts the wrong PINs; without this reset the count of
        // an earlier round would carry over.
        cobjs.set(call, str("i5"), str(), false, false);
        new_call();
        // The first eof ends the silence and the second the welcome, after which the PIN is asked
        // for.
        eof();
        eof();
        sent();
        keys(c.typed);
        auto out = sent();
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(col(call, "i3"), c.role);
        // The conference id is set on admission; for the other cases it may hold the value of an
        // earlier round, so it is not checked.
        if (*c.role) EXPECT_EQ(col(call, "i4"), "-" + S(dec(room)));
        if (c.wrong_prompt) {
            // The buffer must be empty after a wrong PIN, or the next attempt would be appended to
            // the old digits.
            EXPECT_EQ(col(call, "i1"), "");
            EXPECT_TRUE(has(played(out).back(), "co_wrong_pin.wav"));
        }
    }
}

TEST_F(conference_test, five_wrong_pins_end_the_call) {
    room_set("pin", "1234");
    new_call();
    eof();
    eof();
    facility_log log(LOG_APP, 4);
    // Every fourth digit completes an attempt, so this makes four of them. No eof is needed in
    // between: digits are also taken while the wrong-PIN prompt is playing.
    for (int i = 0; i < 4; i++) keys("9999");
    EXPECT_EQ(state(), "wrongpin");
    EXPECT_EQ(log.count("Conference: too many wrong PINs"), 0);
    sent();
    keys("9999");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_FALSE(states.empty());
    // 403 is the SIP code for a forbidden call; the call is ended with it instead of being asked
    // again.
    EXPECT_EQ(states.back()["StateCode"], "403");
    EXPECT_EQ(log.count("Conference: too many wrong PINs"), 1);
}

TEST_F(conference_test, right_pin_before_the_limit_admits) {
    room_set("pin", "1234");
    new_call();
    eof();
    eof();
    // One attempt below the limit, so the right PIN must still be accepted.
    for (int i = 0; i < conference_max_wrong_pins - 1; i++) keys("9999");
    keys("1234");
    EXPECT_EQ(state(), "rightpin");
    EXPECT_EQ(col(call, "i3"), "chair");
    // The count is gone: i5 becomes the entry time.
    EXPECT_EQ(col(call, "i5"), "");
}

TEST_F(conference_test, scheduled_room_decides_at_its_length) {
    room_set("type", "scheduled");
    room_set("length", "4");
    int first = add_schedule("1111", "2222");
    // The value 2222 is on purpose the moderator PIN of the first schedule and the participant PIN
    // of the second.
    int second = add_schedule("2222", "3333");
    (void)first;
    new_call();
    eof();
    eof();
    // Three of four digits decide nothing, as a scheduled room waits for its configured length.
    keys("222");
    EXPECT_EQ(state(), "enterpin");
    keys("2");
    // A participant PIN of one schedule wins over an equal moderator PIN.
    EXPECT_EQ(state(), "rightpin");
    EXPECT_EQ(col(call, "i3"), "participant " + S(dec(second)));
    // The conference is named by the moderator PIN of the chosen schedule, so a participant who
    // typed 2222 and a moderator who typed 3333 meet in the same mixer.
    EXPECT_EQ(col(call, "i4"), "3333");

    // A new call on the same row starts the dialogue over, so the first admission has no effect on
    // the second.
    new_call();
    eof();
    eof();
    keys("3333");
    EXPECT_EQ(col(call, "i3"), "chair " + S(dec(second)));
    EXPECT_EQ(col(call, "i4"), "3333");
}

TEST_F(conference_test, scheduled_room_without_length_never_decides) {
    room_set("type", "scheduled");
    add_schedule("1111", "2222");
    for (const char* length : {"", "0"}) {
        // With no usable length there is no point at which the digits are complete, so even a
        // valid PIN keeps waiting.
        room_set("length", length);
        new_call();
        eof();
        eof();
        keys("1111");
        EXPECT_EQ(state(), "enterpin") << length;
        // A flood of digits: no decision, no growth of the row.
        std::string flood(10000, '7');
        // Passed as a single event instead of through keys, to check that the limit also holds for
        // one long input.
        run([&](conference& c) { c.on_dtmf(B(flood)); });
        EXPECT_EQ(state(), "enterpin");
        EXPECT_LE(col(call, "i1").size(), (size_t)conference_buffer_limit);
    }
}

TEST_F(conference_test, confirmation_counts_the_callers) {
    struct count_case {
        int others;
        std::string expected;
    } cases[] = {
        {0, "$a/co_right_pin.wav $a/co_only_one.wav"},
        {1, "$a/co_right_pin.wav $a/co_there_is.wav"},
        {4, "$a/co_right_pin.wav $a/co_there_are.wav " + S(speak_number(4)) + " $a/co_more_participants.wav"},
    };
    // Runs on across the rounds so that a leg id is not used twice.
    int leg_number = 30;
    for (const count_case& c : cases) {
        // Removes the members of the previous round but keeps this test's own call, so the count
        // starts from no others again.
        for (int row : cobjs.select(str("iu"), dec(room), 1000, 0, false))
            if (row != call) cobjs.delete_row(row);
        for (int i = 0; i < c.others; i++) add_member("-9", "participant", std::to_string(leg_number++).c_str());
        cobjs.set(call, str("i4"), str("-9"), false, false);
        std::string list;
        run([&](conference& c2) {
            // The state is set on the object itself, which gives the prompt list without going
            // through the dialogue. With nobody else there it says so, one other gets the singular
            // text, and four others get the plural text with the spoken number in between.
            c2.is = str("rightpin");
            list = S(c2.prompts_for_state());
        });
        EXPECT_EQ(list, c.expected) << c.others;
    }
}

// The room's dialogues end their input with "#" and say so, once, in the
// words of the shipped catalogues.
TEST_F(conference_test, the_pin_and_name_prompts_say_their_key) {
    new_call();
    for (const char* s : {"enterpin", "ask"}) {
        std::string list;
        run([&](conference& c) {
            // Both states are asked for directly, so no PIN or name has to be entered to get their
            // prompts.
            c.is = str(s);
            list = S(c.prompts_for_state());
        });
        spoken_keys::expect_keys(list, {"#"}, s);
    }
}

TEST_F(conference_test, recorded_name_is_announced_and_wiped_with_the_last_caller) {
    room_set("intro", "ask_name");
    room_set("upin", "55");
    // Already in the conference under the same id the caller will get, so that there is somebody
    // to hear the announcements.
    int other = add_member(("-" + S(dec(room))).c_str(), "participant", "31");
    new_call();
    eof();
    eof();
    // With a participant PIN of two digits the second key decides and leads to the question for
    // the name.
    keys("55");
    EXPECT_EQ(state(), "ask");
    auto out = sent();
    EXPECT_TRUE(has(played(out).back(), "co_say_name.wav"));
    eof();   // the beep
    eof();
    EXPECT_EQ(state(), "rec");
    out = sent();
    auto recs = commands(out, "SetRecording");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["ID"], "recname");
    // The file name is kept in i6 because it is needed again for the announcements on joining and
    // leaving.
    std::string name_file = col(call, "i6");
    EXPECT_EQ(recs[0]["RecordFile"], name_file);
    EXPECT_EQ(name_file.rfind("recordings/conf", 0), 0u) << name_file;
    // The wiper entry carries the conference id, "c:-12" for room 12, so that the names recorded
    // for one conference can be found and removed together.
    std::string context = "c:-" + S(dec(room));
    EXPECT_EQ(S(wipers.get(wipers.find(str("name"), B(name_file)), str("context"))), context);
    // Other digits must not end the recording; "#" does.
    keys("5");
    EXPECT_EQ(state(), "rec");
    keys("#");
    EXPECT_EQ(state(), "rightpin");
    out = sent();
    recs = commands(out, "SetRecording");
    ASSERT_EQ(recs.size(), 1u);
    // An empty RecordFile is the command to stop recording.
    EXPECT_EQ(recs[0]["RecordFile"], "");
    while (state() == "rightpin") eof();
    out = sent();
    auto joins = commands(out, "PlayConferenceAnnoucement");
    ASSERT_EQ(joins.size(), 1u);
    // The tone and the name go out in one announcement, so they are played together.
    EXPECT_TRUE(has(joins[0]["Name"], "dingdong.wav")) << joins[0]["Name"];
    EXPECT_TRUE(has(joins[0]["Name"], name_file));

    // Leaving while another caller stays: the others hear the leave tone
    // and the name.
    make_directories(str("recordings/x"));
    // The test only sees the command to record and no sound is captured, so the file is written by
    // hand.
    ASSERT_TRUE(write_file(str("voice"), B(name_file)));
    hang_up();
    auto leaves = commands(sent(), "PlayConferenceAnnoucement");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(has(leaves[0]["Name"], "dongding.wav"));
    EXPECT_TRUE(has(leaves[0]["Name"], name_file));
    EXPECT_TRUE(std::filesystem::exists(name_file));
    // The last caller removes the conference's names.
    cobjs.delete_row(call);
    // The first call's row was deleted by hand, since hang_up leaves it in place. This caller now
    // finds nobody else in the conference and clears up after it.
    hang_up(other);
    EXPECT_FALSE(std::filesystem::exists(name_file));
    // A result of 0 means no such row: the entry must go together with its file.
    EXPECT_EQ(wipers.find(str("name"), B(name_file)), 0);
}

TEST_F(conference_test, rec_internal_records_the_room_leg) {
    room_set("intro", "none");
    // A switch of the domain and not of the room, so it is set on row d.
    domains.set(d, str("rec_internal"), str("true"), false, false);
    new_call();
    auto recs = commands(sent(), "SetRecording");
    ASSERT_EQ(recs.size(), 1u);
    // The recording is addressed by the room's row id, which also ends the file name: room 12
    // gives a name ending in "-12.wav".
    EXPECT_EQ(recs[0]["ID"], S(dec(room)));
    EXPECT_EQ(recs[0]["RecordCompress"], "true");
    std::string suffix = "-" + S(dec(room)) + ".wav";
    EXPECT_EQ(recs[0]["RecordFile"].rfind("recordings/conference", 0), 0u);
    EXPECT_TRUE(has(recs[0]["RecordFile"], suffix));
    // The leg keeps the file name, so the recording can be traced from the call.
    EXPECT_EQ(S(legs.get(primary, str("rec"))), recs[0]["RecordFile"]);
}

TEST_F(conference_test, adhoc_join_uses_the_negated_extension) {
    run([&](conference& c) { c.join_adhoc(a201); });
    // Follows the same pattern as a room without a schedule, with the extension's row id in place
    // of the room's.
    EXPECT_EQ(col(call, "i4"), "-" + S(dec(a201)));
    EXPECT_EQ(state(), "rightpin");
    // No role is given, so nobody is moderator in a conference joined this way.
    EXPECT_EQ(col(call, "i3"), "");
}

TEST_F(conference_test, enter_rules_mute_early_participants_only) {
    int s = add_schedule("1111", "2222", {{"mod_enter", "unmute_explicit"}});
    facility_log log(LOG_APP, 8);
    // The schedule's row id has to be part of i3, because the rule to apply is read from that
    // schedule.
    in_conference("2222", "participant", S(dec(s)).c_str());
    run([](conference& c) { c.apply_enter_rule(); });
    auto mutes = commands(sent(), "ConfMute");
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0]["Mute"], "true");
    EXPECT_EQ(log.count("No moderator present in conference 2222 yet"), 1);
    add_member("2222", "chair", "40");
    run([](conference& c) { c.apply_enter_rule(); });
    // Now that a moderator is present, the same participant under the same rule is not muted.
    EXPECT_TRUE(commands(sent(), "ConfMute").empty());

    struct moderator_case {
        const char* rule;
        const char* mute;
        const char* line;
    } cases[] = {
        {"unmute_enter", "false", "Conference 2222 is configured to unmute when the moderator enters"},
        {"unmute_explicit", "true", "Conference 2222 is configured to unmute explicitily by the moderator"},
    };
    // Both rules are applied to an entering moderator: one opens the conference to the
    // participants at once, the other keeps them muted until the moderator releases them.
    for (auto& c : cases) {
        schedules.set(s, str("mod_enter"), str(c.rule), false, false);
        schedules.set(s, str("record"), str("true"), false, false);
        in_conference("2222", "chair", S(dec(s)).c_str());
        run([](conference& h) { h.apply_enter_rule(); });
        auto out = sent();
        auto m = commands(out, "ConfMute");
        ASSERT_EQ(m.size(), 1u) << c.rule;
        EXPECT_EQ(m[0]["Mute"], c.mute);
        // The log covers the whole test, but each rule has a line of its own, so the count is
        // still 1.
        EXPECT_EQ(log.count(c.line), 1);
        auto rec = commands(out, "SetRecording");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0]["ID"], "2222");
        EXPECT_EQ(rec[0]["RecordFile"], "recordings/conference2222.wav");
        // Append keeps what is already in the file when a moderator enters again, as happens in
        // the second round.
        EXPECT_EQ(rec[0]["Append"], "true");
    }
}

TEST_F(conference_test, exit_rules_for_the_last_moderator) {
    int s = add_schedule("1111", "2222", {{"mod_exit", "hangup_all"}});
    in_conference("2222", "chair", S(dec(s)).c_str());
    int p1 = add_member("2222", "participant", "41");
    int p2 = add_member("2222", "participant", "42");
    int other_chair = add_member("2222", "chair", "43");
    // Another moderator is still there, so the exit rule must not apply yet.
    hang_up();
    EXPECT_TRUE(commands(sent(), "SetDialogState").empty());
    cobjs.delete_row(other_chair);
    facility_log log(LOG_APP, 8);
    // The row of the call is still there after the first hang_up, so the event can be repeated,
    // this time with no other moderator.
    hang_up();
    auto ends = commands(sent(), "SetDialogState");
    // One command for each participant and none for the leaving moderator; 486 is the SIP code for
    // busy.
    ASSERT_EQ(ends.size(), 2u);
    for (auto& e : ends) EXPECT_EQ(e["StateCode"], "486");
    EXPECT_EQ(log.count("Conference 2222 is configured to hang up all when the last moderator exited"), 1);
    EXPECT_EQ(log.count(str::format("Conference is configured to clear call %d when last moderator exited", p1)
                            .to_string()),
              1);
    (void)p2;

    schedules.set(s, str("mod_exit"), str("mute_all"), false, false);
    add_member("2222", "participant", "44");
    hang_up();
    auto mutes = commands(sent(), "ConfMute");
    // Muting is one command for the mixer as a whole and not one per participant.
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0]["Mute"], "true");
}

// A code typed in a conference and the command it should cause. The mute value is compared only
// when a command is expected.
struct keypad_case {
    const char* name;
    const char* role;
    const char* keys;
    const char* command;   // expected message name, "" for none
    const char* mute;
};

TEST_F(conference_test, keypad_with_the_default_codes) {
    // A code acts as soon as the buffer equals it. In "*12" the command goes out at "*1", and the
    // 2 that follows makes a buffer that matches nothing, hence still one CallMute and no unmute.
    // Muting everybody needs the role "chair"; muting the own leg does not.
    const keypad_case cases[] = {
        {"participant cannot mute all", "participant", "*7", "", ""},
        {"moderator mutes all", "chair", "*7", "ConfMute", "true"},
        {"moderator unmutes all", "chair", "*8", "ConfMute", "false"},
        {"own leg muted", "participant", "*1", "CallMute", "true"},
        {"a longer buffer matches nothing", "participant", "*12", "CallMute", "true"},
        {"own leg unmuted", "participant", "*2", "CallMute", "false"},
        {"hash is ignored", "chair", "*#7", "ConfMute", "true"},
        {"empty role is no moderator", "", "*7", "", ""},
    };
    for (const keypad_case& c : cases) {
        SCOPED_TRACE(c.name);
        in_conference("-9", c.role);
        // The keypad buffer outlives the command it caused, so leftovers of the previous round are
        // removed.
        cobjs.set(call, str("i2"), str(), false, false);
        keys(c.keys);
        auto out = sent();
        int calls = (int)commands(out, "CallMute").size(), confs = (int)commands(out, "ConfMute").size();
        std::string cmd = c.command;
        // Both kinds are counted in every case, so a command of the wrong kind fails as well as a
        // missing one.
        EXPECT_EQ(calls, cmd == "CallMute" ? 1 : 0);
        EXPECT_EQ(confs, cmd == "ConfMute" ? 1 : 0);
        if (!cmd.empty()) EXPECT_EQ(commands(out, cmd)[0]["Mute"], c.mute);
    }
    // "#" leaves the buffer as it was.
    in_conference("-9", "chair");
    keys("*1#");
    EXPECT_EQ(col(call, "i2"), "*1");
}

TEST_F(conference_test, empty_setting_never_matches) {
    // An empty setting switches the code off. It must not be treated as equal to an empty or
    // unfinished buffer, which would mute the caller by accident.
    set_setting(s_conf_mute, str(""), false);
    in_conference("-9", "participant");
    keys("*1");
    keys("*");
    EXPECT_TRUE(sent().empty());
    // Puts the default code back for whatever reads the setting next.
    set_setting(s_conf_mute, str("*1"), false);
}

TEST_F(conference_test, terminate_key_ends_the_others) {
    in_conference("-9", "chair");
    add_member("-9", "participant", "51");
    add_member("-9", "participant", "52");
    facility_log log(LOG_APP, 8);
    keys("*9");
    auto ends = commands(sent(), "SetDialogState");
    // Two commands for three callers: the moderator who pressed the key stays.
    ASSERT_EQ(ends.size(), 2u);
    for (auto& e : ends) {
        EXPECT_EQ(e["StateCode"], "486");
        // "5" is the moderator's own leg.
        EXPECT_NE(e["CallID"], "5");
    }
    EXPECT_EQ(log.count("Conference cleared up by pressing *9"), 1);
}

TEST_F(conference_test, caller_list_goes_only_to_an_extension_with_an_address) {
    ASSERT_TRUE(mail_fixture::use_shipped_template("email_confstat.htm"));
    mail_fixture::use_shipped_dictionary();
    domains.set(d, str("email_from"), str("pbx@pbx.example"), false, false);
    in_conference("-9", "chair");
    // The entry time in seconds, with a fraction. 951782400 is midnight UTC at the start of 29
    // February 2000, which is the date expected in the mail.
    cobjs.set(call, str("i5"), str("951782400.5"), false, false);
    int m = add_member("-9", "participant", "61");
    // The caller's address is set by the far end and is put into an HTML mail, so it carries a tag
    // that must not come through unchanged.
    cobjs.set(m, str("from"), str("<sip:<b>x@pbx.example>"), false, false);
    keys("*0");
    // Extension 201 has no address yet, so the key has no effect.
    EXPECT_TRUE(mail_fixture::spooled().empty());
    set_ext(a201, "email_address", "Al <al@example.org>");
    keys("*0");
    auto mails = mail_fixture::spooled();
    ASSERT_EQ(mails.size(), 1u);
    // The stored address includes a display name, and the recipient must still contain the bare
    // address.
    EXPECT_TRUE(has(S(mails[0].to), "al@example.org")) << S(mails[0].to);
    EXPECT_EQ(S(mails[0].subject), "Callers in conference 800");
    std::string body = mail_fixture::decoded(S(mails[0].body));
    EXPECT_TRUE(has(body, "<tr><td>2000/02/29 00:00:00</td><td>201</td>")) << body;
    EXPECT_FALSE(has(body, "<b>x"));
    // An outside caller gets nothing.
    legs.set(primary, str("ext"), str(), false, false);
    keys("*0");
    // The count stays at 1 because the earlier mail is still in the spool and no second one has
    // joined it.
    EXPECT_EQ(mail_fixture::spooled().size(), 1u);
}

}  // namespace
