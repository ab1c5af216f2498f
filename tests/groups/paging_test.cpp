// Paging groups: who may page, which extensions are called, the start and
// end tones, multicast and record mode, and the delivery of stored pages
// with its failure report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "core/file.h"
#include "groups/group_handlers.h"
#include "groups/page_messages.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using link_test::S;

// Plays paging calls by calling the event methods of hoot by hand, then checks the commands that
// were sent and the call's columns. Each event gets a new hoot object, so the progress of a page
// has to live in the rows: "is" goes from "i" while phones ring through "a" during the start tone
// to "s" while the caller speaks, and "d" during the end tone. Reading sent() also empties it, so
// each check sees only the commands since the last read. The delivery tests start from stored
// messages instead of a caller.
class paging_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        group = add_account(d, "300", "hoots");
        settings = record_of(group);
        // The list names 202 twice, includes the caller 201 and ends with an unknown name, so each
        // of these cases is present in every unicast test.
        set_group("ext", "202 201 203 202 nobody");
        // A fixed dialog id lets the tests pick out the commands meant for the caller.
        legs.set(primary, str("id"), str("caller-1"), false, false);
        legs.set(primary, str("ext"), dec(a201), false, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        cobj_set_ivr_for_test();
        // Throws away the commands from the setup, so that the tests do not count them.
        sent();
    }
    // Ties the call to the group: the type selects paging and "iu" holds the group's account.
    void cobj_set_ivr_for_test() {
        cobjs.set(call, str("type"), str("hoot"), false, false);
        cobjs.set(call, str("iu"), dec(group), false, false);
    }
    void set_group(const char* column, const char* value) { hoots.set(settings, str(column), str(value), false, false); }
    // The content is not real audio, as the tests only look at whether the file exists and at its
    // path. mkdir fails on a second call because the directory is there, which does no harm.
    void tone(const char* name) {
        mkdir("audio_moh", 0700);
        std::ofstream(std::string("audio_moh/") + name) << "RIFF tone";
    }
    // The caller's own leg is among these, so code that wants only the rung phones has to skip
    // primary.
    std::vector<int32_t> legs_of_call() { return legs.select(str("ref"), dec(call), 100, 0, false); }
    // Gives the rung legs dialog ids "m1", "m2", ...
    void name_rung_legs() {
        int n = 0;
        for (int l : legs_of_call())
            if (l != primary) legs.set(l, str("id"), str::format("m%d", ++n), false, false);
    }
    int group = 0, settings = 0;
};

TEST_F(paging_test, permission_lists) {
    // Account 0 stands for a caller who is no extension. Only "*" lets such a caller in.
    int trunk_caller = 0;
    // An empty list permits nobody here; the fallback to the extension list is tested through
    // on_new_call below. "20$" permits 202 without naming it.
    struct row {
        const char* list;
        int account;
        bool permitted;
    } rows[] = {
        {"*", trunk_caller, true}, {"", a201, false},      {"201 203", a201, true},
        {"20$", a202, true},       {"203", a202, false},   {"201", trunk_caller, false},
    };
    for (const row& r : rows) EXPECT_EQ(page_permitted(str(r.list), r.account), r.permitted) << r.list;
}

TEST_F(paging_test, a_caller_outside_the_list_is_refused) {
    struct row {
        const char* mode;
        const char* perm;
        int caller_account;
        bool refused;
    } rows[] = {
        {"", "", a201, false},         // empty perm: the ext list
        {"multicast", "", a201, true}, // multicast with empty perm: nobody
        {"", "*", 0, false},           // a trunk caller with "*"
        {"", "", 0, true},
        {"", "", a202 + 1000, true},
    };
    for (const row& r : rows) {
        set_group("mode", r.mode);
        set_group("perm", r.perm);
        set_group("ip", "239.1.1.1:5000");
        // A caller without an account gets an empty ext column, not the text "0".
        legs.set(primary, str("ext"), r.caller_account ? dec(r.caller_account) : str(), false, false);
        legs.set(primary, str("state"), str(), false, false);
        // Gives a permitted page a phone to ring, so that it does not fail for lack of a
        // destination.
        add_registration(a202, "sip:202@192.0.2.2", "reg-202");
        hoot(call, 0).on_new_call();
        auto out = sent();
        bool got_403 = false;
        for (auto& m : commands(out, "SetDialogState"))
            if (m["CallID"] == "caller-1" && m["StateCode"] == "403") got_403 = true;
        EXPECT_EQ(got_403, r.refused) << r.mode << "/" << r.perm << "/" << r.caller_account;
        if (r.refused) EXPECT_EQ(col(call, "is"), "n");
        // The same call serves all rows, so the rung legs and the "is" column are cleared before
        // the next one.
        for (int l : legs_of_call())
            if (l != primary) legs.delete_row(l);
        cobjs.set(call, str("is"), str(), false, false);
    }
}

TEST_F(paging_test, unicast_calls_each_registered_extension_once_in_order_never_the_caller) {
    // Registered in the order 201, 203, 202, which differs from the group's list. The calls below
    // follow the list: 202 first, then 203.
    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    facility_log log(LOG_APP, 5);
    hoot(call, 0).on_new_call();
    auto out = sent();
    EXPECT_EQ(log.count("Paging: Extension nobody cannot be found in domain pbx.example"), 1);
    auto starts = commands(out, "StartDialog");
    // 202 is rung once although it is listed twice, and 201 is left out although it is registered,
    // because it is the caller.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
    EXPECT_EQ(starts[1]["URI"], "sip:203@192.0.2.3");
    auto timer = commands(out, "SetDialogTimeout");
    ASSERT_EQ(timer.size(), 1u);
    EXPECT_EQ(timer[0]["CallID"], "caller-1");
    // The timer runs on the caller's dialog, and its on_timeout ends the wait when some phones
    // neither answer nor fail.
    EXPECT_EQ(timer[0]["Expires"], "3000");
    EXPECT_EQ(col(call, "is"), "i");
    // Two calls were started, and the count is kept in the row for the events that follow.
    EXPECT_EQ(col(call, "i2"), "2");
    auto answer = commands(out, "SetDialogState");
    ASSERT_FALSE(answer.empty());
    // The caller is answered at once and hears this file while the phones ring.
    EXPECT_NE(answer[0]["PlayFile"].find("noise.wav"), std::string::npos);
}

TEST_F(paging_test, no_registered_destination_or_too_many_calls) {
    {
        // The block ends this log before the second one starts, so that each counts only its own
        // lines.
        facility_log log(LOG_APP, 5);
        hoot(call, 0).on_new_call();
        EXPECT_EQ(log.count("Paging: No registered destinations at this moment"), 1);
        auto st = commands(sent(), "SetDialogState");
        ASSERT_FALSE(st.empty());
        EXPECT_EQ(st.back()["StateCode"], "404");
    }
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    // One call object in the domain is enough to reach this limit, and the busy row below provides
    // it.
    set_setting(s_max_calls, str("1"), false);
    int busy = cobjs.create_row(false);
    cobjs.set(busy, str("domain"), dec(d), true, false);
    facility_log log(LOG_APP, 5);
    // The failed first try has left its marks in the call and the leg. Both are cleared so that
    // on_new_call starts afresh.
    cobjs.set(call, str("is"), str(), false, false);
    legs.set(primary, str("state"), str(), false, false);
    hoot(call, 0).on_new_call();
    EXPECT_EQ(log.count("Paging: Paging would cause too many active calls"), 1);
    EXPECT_EQ(col(call, "is"), "n");
    auto st = commands(sent(), "SetDialogState");
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back()["StateCode"], "503");
}

TEST_F(paging_test, the_start_tone_comes_when_all_settled_and_the_caller_then_speaks) {
    // The files have to exist before the events run, because a missing start tone is skipped.
    tone("page_begin.wav");
    tone("page_end.wav");
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    hoot(call, 0).on_new_call();
    name_rung_legs();
    sent();
    // The first answer connects m1 to the caller, but no tone plays yet because m2 is still
    // ringing.
    hoot(call, 0).on_answer(str("m1"));
    auto out = sent();
    auto change = commands(out, "ChangeRTPDest");
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0]["CallID"], "caller-1");
    EXPECT_EQ(change[0]["Add"], "m1");
    EXPECT_TRUE(commands(out, "SetPlayfile").empty());
    // A failure settles a phone just as an answer does. With m2 gone nothing is left to wait for,
    // so the tone starts.
    hoot(call, 0).on_failure(486, str("m2"), str());
    out = sent();
    EXPECT_EQ(col(call, "is"), "a");
    EXPECT_EQ(col(call, "state"), "connected");
    auto play = commands(out, "SetPlayfile");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_NE(play[0]["PlayFile"].find("page_begin.wav"), std::string::npos);
    // The end of the start tone hands the page over to the caller.
    hoot(call, 0).on_eof();
    EXPECT_EQ(col(call, "is"), "s");
    // The caller hangs up: the end tone plays to the answered phone, which
    // then ends.
    hoot(call, 0).on_hangup(true);
    EXPECT_EQ(col(call, "is"), "d");
    play = commands(sent(), "SetPlayfile");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_NE(play[0]["PlayFile"].find("page_end.wav"), std::string::npos);
    // on_member_eof takes the row number of the leg, while on_answer and on_failure take the
    // dialog id.
    int m1 = legs.find(str("id"), str("m1"));
    hoot(call, 0).on_member_eof(m1);
    auto st = commands(sent(), "SetDialogState");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]["CallID"], "m1");
    EXPECT_EQ(st[0]["StateCode"], "486");
}

TEST_F(paging_test, without_start_tone_the_page_goes_live_and_a_hang_up_during_the_tone_ends_all) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    hoot(call, 0).on_new_call();
    name_rung_legs();
    sent();
    {
        facility_log log(LOG_APP, 5);
        // The timeout starts the page although the phone has not answered. With no tone file the
        // state goes straight to "s".
        hoot(call, 0).on_timeout(str(), str());
        EXPECT_EQ(log.count("File audio_moh/page_begin.wav not found for paging"), 1);
        EXPECT_EQ(col(call, "is"), "s");
    }
    tone("page_begin.wav");
    // Puts the call back into the ringing state, so that the same call can settle again, now with
    // a tone file in place.
    cobjs.set(call, str("is"), str("i"), false, false);
    hoot(call, 0).on_answer(str("m1"));
    EXPECT_EQ(col(call, "is"), "a");
    sent();
    // The caller leaves while the start tone still plays, so nothing was said. The phone is ended
    // directly, without waiting for an end tone.
    hoot(call, 0).on_hangup(true);
    auto st = commands(sent(), "SetDialogState");
    bool ended = false;
    for (auto& m : st)
        if (m["CallID"] == "m1" && m["StateCode"] == "486") ended = true;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(commands(sent(), "SetPlayfile").empty());
}

TEST_F(paging_test, multicast_streams_the_caller_to_the_group_address) {
    set_group("mode", "multicast");
    // Needed because an empty perm permits nobody in multicast mode, not even the extensions of
    // the list.
    set_group("perm", "*");
    set_group("ip", "239.1.1.1:5000");
    set_group("codec", "pcmu");
    hoot(call, 0).on_new_call();
    auto out = sent();
    auto starts = commands(out, "StartDialog");
    // One dialog to the multicast address replaces the calls to the single extensions.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["MediaDestination"], "ip:239.1.1.1:5000");
    EXPECT_EQ(starts[0]["To"], "PA");
    // The id of the stream is made up by the tested code, so it is read here and compared with the
    // later commands.
    std::string stream = starts[0]["CallID"];
    auto change = commands(out, "ChangeRTPDest");
    // There is no phone to wait for: the caller is linked to the stream and connected within
    // on_new_call.
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0]["Add"], stream);
    EXPECT_EQ(col(call, "i1"), stream);
    EXPECT_EQ(col(call, "state"), "connected");
    // The caller's leg and the leg of the stream.
    EXPECT_EQ(legs_of_call().size(), 2u);
}

TEST_F(paging_test, record_mode_beeps_then_records_a_page_message) {
    set_group("record", "true");
    hoot(call, 0).on_new_call();
    auto st = commands(sent(), "SetDialogState");
    ASSERT_FALSE(st.empty());
    EXPECT_NE(st.back()["PlayFile"].find("mb_beep.wav"), std::string::npos);
    EXPECT_EQ(col(call, "is"), "pr");
    // Recording waits for the end of the beep, so the beep is not part of the message.
    hoot(call, 0).on_eof();
    EXPECT_EQ(col(call, "is"), "dr");
    auto rec = commands(sent(), "SetRecording");
    ASSERT_EQ(rec.size(), 1u);
    // The message belongs to the group's account, and the recorder has to write to the very file
    // that the row names.
    int message = messages.find2(str("user"), dec(group), str("type"), str("page"));
    ASSERT_NE(message, 0);
    EXPECT_EQ(rec[0]["RecordFile"], S(messages.get(message, str("filename"))));
}

// Tests stored pages, which are played by a call that the delivery creates itself. No caller
// exists, so the call and the leg of the base fixture are removed.
class page_delivery_test : public paging_test {
protected:
    void SetUp() override {
        paging_test::SetUp();
        // delivery() finds calls by the group's account, and this row would be taken for a running
        // delivery.
        cobjs.delete_row(call);
        legs.delete_row(primary);
        // The report needs a recipient and a sender.
        set_setting(s_email_list_performance, str("admin@pbx.example"), false);
        set_setting(s_email_from, str("pbx@pbx.example"), false);
    }
    int page(const char* file) {
        int m = messages.create_row(false);
        messages.set(m, str("user"), dec(group), false, false);
        messages.set(m, str("type"), str("page"), false, false);
        messages.set(m, str("new"), str("false"), false, false);
        messages.set(m, str("from"), str("<sip:201@pbx.example>"), false, false);
        messages.set(m, str("to"), str("<sip:300@pbx.example>"), false, false);
        messages.set(m, str("filename"), str(file), true, false);
        return m;
    }
    // Counts the spool files that contain the failure text. Nothing is removed in between, so the
    // number is a running total within a test.
    static int failure_mails() {
        int n = 0;
        // directory_iterator throws when the directory does not exist.
        if (!std::filesystem::exists("spool")) return 0;
        for (auto& e : std::filesystem::directory_iterator("spool")) {
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("Page playback failed") != std::string::npos) n++;
        }
        return n;
    }
    // Returns the first call object that belongs to the group, or 0 when no delivery is running.
    int delivery() {
        for (int c : cobjs.select(str("iu"), dec(group), 10, 0, false)) return c;
        return 0;
    }
};

TEST_F(page_delivery_test, unregistered_groups_mail_each_page_and_delete_it) {
    int first = page("recordings/p1.wav");
    int second = page("recordings/p2.wav");
    facility_log log(LOG_APP, 5);
    // One request works through both pages: each fails for lack of a registered phone, is reported
    // and deleted, and the next one follows.
    start_page_message(group);
    EXPECT_FALSE(messages.has_row(first));
    EXPECT_FALSE(messages.has_row(second));
    EXPECT_EQ(failure_mails(), 2);
    EXPECT_EQ(log.count("Paging: No registered destinations at this moment"), 2);
    EXPECT_EQ(delivery(), 0);
    // Switched off: deleted without a mail.
    set_setting(s_email_page_failure, str("false"), false);
    int third = page("recordings/p3.wav");
    start_page_message(group);
    EXPECT_FALSE(messages.has_row(third));
    EXPECT_EQ(failure_mails(), 2);
}

TEST_F(page_delivery_test, one_page_at_a_time_played_when_all_settled_and_deleted_at_its_end) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    int first = page("recordings/p1.wav");
    int second = page("recordings/p2.wav");
    start_page_message(group);
    int c = delivery();
    ASSERT_NE(c, 0);
    // The call remembers the message in "i3" and its file in "if", so later events know what to
    // play and what to delete.
    EXPECT_EQ(col(c, "is"), "2r");
    EXPECT_EQ(col(c, "i3"), S(dec(first)));
    EXPECT_EQ(col(c, "if"), "recordings/p1.wav");
    // A second request while the first is delivered starts nothing.
    start_page_message(group);
    EXPECT_EQ(cobjs.select(str("iu"), dec(group), 10, 0, false).size(), 1u);
    int l = legs.select(str("ref"), dec(c), 10, 0, false).at(0);
    // The test chooses the dialog id itself, so that on_answer can find the leg.
    legs.set(l, str("id"), str("m1"), false, false);
    sent();
    // Only one phone is rung, so its answer settles all of them and playback starts.
    hoot(c, 0).on_answer(str("m1"));
    auto play = commands(sent(), "SetPlayfile");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0]["PlayFile"], "recordings/p1.wav");
    // The page is deleted only once it has been played to the end. The second page is still stored
    // at this point.
    hoot(c, 0).on_member_eof(l);
    EXPECT_FALSE(messages.has_row(first));
    EXPECT_TRUE(messages.has_row(second));
    EXPECT_EQ(failure_mails(), 0);
}

TEST_F(page_delivery_test, a_page_cut_short_three_times_is_reported_and_deleted) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202");
    int p = page("recordings/p1.wav");
    // Three deliveries are started and broken off, and the page survives each of them.
    for (int attempt = 1; attempt <= 3; attempt++) {
        start_page_message(group);
        int c = delivery();
        ASSERT_NE(c, 0) << attempt;
        // Every phone hung up before the end: the call object goes.
        for (int l : legs.select(str("ref"), dec(c), 10, 0, false)) legs.delete_row(l);
        cobjs.delete_row(c);
        EXPECT_TRUE(messages.has_row(p)) << attempt;
    }
    // The fourth request makes no further attempt: it reports the page, deletes it and leaves no
    // call behind.
    start_page_message(group);
    EXPECT_FALSE(messages.has_row(p));
    EXPECT_EQ(failure_mails(), 1);
    EXPECT_EQ(delivery(), 0);
}

}  // namespace
