#include "calls/call_hold.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/time.h"
#include "incoming_fixture.h"
#include "link/media_commands.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using link_test::S;

uint64_t wall_ms = 0;
void read_wall(uint64_t& ms) { ms = wall_ms; }

// A call object of a type with the caller's leg (link Call-ID "5", the
// primary leg) and the called leg ("6"), both connected.
struct hold_test : incoming_fixture::incoming_test_base {
    int domain = 0, alice = 0, bob = 0, call = 0, primary = 0, other = 0;
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        wall_ms = 1700000000000ull;
        timestamp::set_wall_clock(read_wall);
        domain = add_domain("pbx.example");
        alice = add_account(domain, "41");
        bob = add_account(domain, "42");
        int moh = mohs.create_row(false);
        mohs.set(moh, str("string"), str("file:jazz.wav"), false, false);
        domains.set(domain, str("moh"), dec(moh), false, false);
        make_call("attendant");
    }
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        incoming_fixture::incoming_test_base::TearDown();
    }
    // Replaces the call of the test (Call-IDs "5" and "6" name one leg each).
    void make_call(const char* type) {
        legs.clear();
        cobjs.clear();
        call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(domain), false, false);
        cobjs.set(call, str("type"), str(type), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        cobjs.set(call, str("is"), str("connected"), false, false);
        primary = leg_create(true, str("5"), str("a@host"), str(), str(), call, false);
        other = leg_create(false, str("6"), str("b@pbx"), str(), str(), call, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        legs.set(primary, str("ext"), dec(alice), false, false);
        legs.set(other, str("ext"), dec(bob), false, false);
        legs.set(primary, str("state"), str("connected"), false, false);
        legs.set(other, str("state"), str("connected"), false, false);
        sent();
    }
    void hold(const char* call_id, const char* state) {
        dialog_hold_event e;
        e.call_id = str(call_id);
        e.state = str(state);
        cobj_on_dialog_hold(e);
    }
    std::string state_of(int leg) { return S(legs.get(leg, str("state"))); }
    std::string col(const char* column) { return S(cobjs.get(call, str(column))); }
};

TEST_F(hold_test, unknown_call_ids_are_logged_at_their_levels) {
    struct {
        const char* text;
        int level;
        void (*run)();
    } cases[] = {
        {"Hold: Call 99 not found", 1, [] { cobj_on_dialog_hold({str("99"), str("sendonly")}); }},
        {"EOF: Call 99 not found", 8, [] { cobj_on_dialog_eof({str("99"), str("x.wav")}); }},
        {"Timeout: Call 99 not found", 1, [] { cobj_on_dialog_timeout({str("99"), str("tocrg"), str()}); }},
    };
    for (const auto& c : cases) {
        {
            facility_log log(LOG_SIP, c.level);
            c.run();
            EXPECT_EQ(log.count(c.text), 1) << c.text;
        }
        {
            facility_log log(LOG_SIP, c.level - 1);
            c.run();
            EXPECT_EQ(log.count(c.text), 0) << c.text << " above its level";
        }
    }
    // An empty Call-ID names no leg, not a leg whose number is still unknown.
    legs.set(other, str("id"), str(), false, false);
    facility_log log(LOG_SIP, 1);
    hold("", "sendonly");
    EXPECT_EQ(log.count("Hold: Call  not found"), 1);
    EXPECT_EQ(state_of(other), "connected");
    EXPECT_TRUE(sent().empty());
}

TEST_F(hold_test, hold_from_a_trunk_changes_nothing) {
    legs.set(primary, str("trunk"), str("3"), false, false);
    facility_log log(LOG_APP, 6);
    hold("5", "sendonly");
    EXPECT_EQ(log.count("Call hold from trunk"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(state_of(primary), "connected");
    EXPECT_EQ(state_of(other), "connected");
    EXPECT_EQ(col("hs"), "");
    EXPECT_TRUE(sent().empty());
}

TEST_F(hold_test, hold_then_resume_plays_music_counts_time_and_reconnects) {
    hold("5", "sendonly");
    EXPECT_EQ(state_of(primary), "holding");
    EXPECT_EQ(state_of(other), "onhold");
    EXPECT_EQ(col("hs"), S(timestamp(wall_ms).to_text()));
    std::vector<std::string> out = sent();
    auto moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_EQ(moh[0]["CallID"], "6");
    EXPECT_EQ(moh[0]["MOHFile"], S(normalise_moh_source(str("6"), str("file:jazz.wav"))));
    EXPECT_EQ(moh[0]["MOHDestination"], "65536");
    EXPECT_EQ(moh[0]["MOHDelta"], "4");
    auto states = commands(out, "SetDialogState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["CallID"], "5");
    EXPECT_EQ(states[1]["CallID"], "6");
    for (auto& s : states) {
        EXPECT_EQ(s["StateCode"], "200");
        EXPECT_EQ(s["StateReason"], "Ok");
        EXPECT_EQ(s["PlayFile"], "");
        EXPECT_EQ(s["AnalyseDTMF"], "false");
    }
    // The music goes out before the answers.
    std::string all;
    for (const std::string& e : out) all += e;
    EXPECT_LT(all.find("SetMohFile"), all.find("SetDialogState"));

    wall_ms += 2500;
    hold("5", "sendrecv");
    EXPECT_EQ(state_of(primary), "connected");
    EXPECT_EQ(state_of(other), "connected");
    EXPECT_EQ(col("dh"), "2500");
    EXPECT_EQ(col("hs"), "");
    out = sent();
    // connect_legs (other, this): music stopped on both, 200 to both, media joined.
    moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 2u);
    EXPECT_EQ(moh[0]["CallID"], "5");
    EXPECT_EQ(moh[1]["CallID"], "6");
    EXPECT_EQ(moh[0]["MOHDelta"], "-512");
    EXPECT_EQ(commands(out, "SetDialogState").size(), 2u);
    auto connect = commands(out, "ConnectCalls");
    ASSERT_EQ(connect.size(), 1u);

    // A resume without a hold leaves dh alone; a repeated hold keeps its start.
    wall_ms += 1000;
    hold("5", "sendrecv");
    EXPECT_EQ(col("dh"), "2500");
    hold("6", "inactive");
    wall_ms += 1000;
    hold("6", "recvonly");
    wall_ms += 2000;
    hold("6", "");
    EXPECT_EQ(col("dh"), "5500");
    EXPECT_EQ(state_of(other), "connected");
    EXPECT_EQ(state_of(primary), "connected");
}

TEST_F(hold_test, hold_states_and_the_music_table_by_type) {
    struct {
        const char* state;
        bool hold;
    } states[] = {{"recvonly", true}, {"sendonly", true}, {"inactive", true},
                  {"sendrecv", false}, {"", false}, {"SENDONLY", false}, {"<x>", false}};
    for (const auto& s : states) {
        legs.set(primary, str("state"), str("connected"), false, false);
        hold("5", s.state);
        EXPECT_EQ(state_of(primary), s.hold ? "holding" : "connected") << s.state;
    }

    struct {
        const char* type;
        const char* cobj_state;   // the attendant asks the call's state
        const char* handler_state;   // hunt, acd and extcall ask theirs (cobjs.is)
        bool music;
        bool domain_source;
        const char* caller_state = "connected";
    } types[] = {
        {"attendant", "connected", "connected", true, true, "ringback"},
        {"attendant", "alerting", "", false, false, "ringback"},
        {"attendant", "connected", "ask3", false, false, "ringback"},
        {"extcall", "connected", "connected", true, true}, {"extcall", "idle", "", false, false},
        {"starcode", "idle", "", true, true},         {"hunt", "", "connected", true, false},
        {"hunt", "connected", "ringing", false, false}, {"acd", "", "connected", true, true},
        {"hoot", "connected", "connected", false, false}, {"caller", "connected", "connected", false, false},
        {"mailbox", "connected", "connected", false, false}, {"conference", "connected", "connected", false, false},
        {"", "connected", "connected", false, false},
    };
    for (const auto& t : types) {
        make_call(t.type);
        cobjs.set(call, str("state"), str(t.cobj_state), false, false);
        cobjs.set(call, str("is"), str(t.handler_state), false, false);
        legs.set(primary, str("state"), str(t.caller_state), false, false);
        hold("6", "sendonly");
        std::vector<std::string> out = sent();
        EXPECT_EQ(state_of(other), "holding") << t.type;
        EXPECT_EQ(state_of(primary), t.music ? "onhold" : t.caller_state) << t.type << " " << t.cobj_state;
        auto moh = commands(out, "SetMohFile");
        ASSERT_EQ(moh.size(), t.music ? 1u : 0u) << t.type;
        if (!t.music) continue;
        EXPECT_EQ(moh[0]["CallID"], "5");
        // Groups play their own source (none yet), the others the domain's.
        EXPECT_EQ(moh[0]["MOHFile"] != "", t.domain_source) << t.type;
    }
}

TEST_F(hold_test, a_call_object_gone_meanwhile_is_only_logged) {
    cobjs.delete_row(call);
    facility_log log(LOG_APP, 6);
    hold("5", "sendonly");
    EXPECT_EQ(log.count("Hold: Call 5 has no call object"), 1);
    EXPECT_EQ(state_of(primary), "connected");
    EXPECT_TRUE(sent().empty());
    // End of playback and timers of such a leg reach no type.
    cobj_on_dialog_eof({str("5"), str()});
    cobj_on_dialog_timeout({str("5"), str("tocrg"), str()});
    cobj_on_dialog_timeout({str("5"), str("timeout"), str()});
    EXPECT_TRUE(sent().empty());
}

std::string handled(const char* type, const char* what, int cobj) {
    std::string line = std::string(type) + " " + what + " for call object " + std::to_string(cobj);
    // The mailbox handles its events and traces each one.
    return std::string(type) == "mailbox" ? line : line + " not handled yet";
}

TEST_F(hold_test, end_of_playback_by_type_and_leg) {
    const char* primary_types[] = {"mailbox", "attendant", "hunt",    "hoot",    "conference",
                                   "orbit",   "starcode",  "extcall", "ivrnode", "caller"};
    for (const char* type : primary_types) {
        make_call(type);
        // The trunk-access dialogue shows the end of its prompt by the next
        // question.
        bool dialogue = std::string(type) == "extcall";
        if (dialogue) cobjs.set(call, str("is"), str("numw"), false, false);
        // A star code after a wrong hot-desking PIN asks for it again.
        bool star = std::string(type) == "starcode";
        if (star) cobjs.set(call, str("is"), str("cfr6"), false, false);
        facility_log log(LOG_APP, 7);
        cobj_on_dialog_eof({str("5"), str("x.wav")});
        if (dialogue) {
            EXPECT_EQ(S(cobjs.get(call, str("is"))), "num");
        } else if (star) {
            EXPECT_EQ(S(cobjs.get(call, str("is"))), "cfr2");
        } else if (std::string(type) == "attendant") {
            // A connected attendant call plays nothing that could end.
            EXPECT_EQ(log.count("Attendant: Illegal state connected"), 1);
        } else if (std::string(type) == "ivrnode") {
            // The node collects the end of its announcement as "E".
            EXPECT_EQ(S(cobjs.get(call, str("i1"))), "E");
        } else {
            EXPECT_EQ(log.count(handled(type, "end of playback", call)), 1) << type;
        }
        // Other legs: the hoot's own operation logs, the attendant replays
        // its announcement only while it announces a caller, the rest ignore it.
        if (dialogue) cobjs.set(call, str("is"), str("numw"), false, false);
        cobj_on_dialog_eof({str("6"), str("x.wav")});
        if (dialogue) {
            EXPECT_EQ(S(cobjs.get(call, str("is"))), "numw");
        }
        std::vector<std::string> lines = log.lines();
        size_t expected =
            std::string(type) == "hoot" ? 2 : dialogue || star || std::string(type) == "ivrnode" ? 0 : 1;
        EXPECT_EQ(lines.size(), expected) << type;
        if (std::string(type) == "hoot") {
            EXPECT_EQ(log.count(handled(type, "end of playback on a member leg", call)), 1);
        }
    }
    // A queued caller's prompt ended: the music comes back and the next
    // announcement gap starts; the end of a prompt on another leg is not
    // the queue's.
    make_call("acd");
    cobjs.set(call, str("is"), str("waiting"), false, false);
    cobj_on_dialog_eof({str("6"), str("x.wav")});
    EXPECT_TRUE(sent().empty());
    cobj_on_dialog_eof({str("5"), str("x.wav")});
    auto gap = commands(sent(), "SetDialogTimeout");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0]["Arg1"], "mute");
    EXPECT_EQ(gap[0]["CallID"], "5");
    // A service flag's call ends busy when its prompt has been played.
    make_call("srvflag");
    cobj_on_dialog_eof({str("5"), str("x.wav")});
    auto states = commands(sent(), "SetDialogState");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0]["StateCode"], "486");
    make_call("");
    facility_log log(LOG_APP, 9);
    cobj_on_dialog_eof({str("5"), str()});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(hold_test, end_of_playback_on_a_leg_awaiting_its_mailbox_key_goes_to_the_mailbox_timer) {
    make_call("mailbox");
    legs.set(other, str("symbol"), str("5 mailbox"), false, false);
    facility_log log(LOG_APP, 7);
    cobj_on_dialog_eof({str("6"), str("x.wav")});
    EXPECT_EQ(log.count(handled("mailbox", "timeout", call)), 1);
    EXPECT_EQ(log.lines().size(), 1u);
    // Only "mailbox" as the second word, and only with a first word.
    for (const char* symbol : {"5", "5 other", " mailbox", "mailbox", "5 mailboxes"}) {
        legs.set(other, str("symbol"), str(symbol), false, false);
        cobj_on_dialog_eof({str("6"), str()});
    }
    EXPECT_EQ(log.count(handled("mailbox", "timeout", call)), 1);
}

TEST_F(hold_test, timeouts_by_type_in_order_others_ignored) {
    const char* handled_types[] = {"hunt", "hoot", "extcall", "mailbox", "caller", "orbit"};
    for (const char* type : handled_types) {
        make_call(type);
        facility_log log(LOG_APP, 7);
        cobj_on_dialog_timeout({str("6"), str("timeout"), str("x")});
        // The trunk-access dialogue names a time-out kind it does not know.
        std::string line = std::string(type) == "extcall" ? "Hangup reason: timeout" : handled(type, "timeout", call);
        EXPECT_EQ(log.count(line), 1) << type;
        EXPECT_EQ(log.lines().size(), 1u) << type;
    }
    {
        // An IVR node takes only its own timer kind: "T" joins the input.
        make_call("ivrnode");
        cobj_on_dialog_timeout({str("6"), str("timeout"), str("x")});
        EXPECT_EQ(S(cobjs.get(call, str("i1"))), "");
        cobj_on_dialog_timeout({str("6"), str("ivrto"), str("T")});
        EXPECT_EQ(S(cobjs.get(call, str("i1"))), "T");
    }
    {
        // A queued call's timers go to the queue: an unknown kind does
        // nothing, the stage timer of a call first in line runs a stage.
        make_call("acd");
        cobjs.set(call, str("is"), str("next"), false, false);
        cobj_on_dialog_timeout({str("6"), str("timeout"), str("x")});
        EXPECT_TRUE(sent().empty());
        cobj_on_dialog_timeout({str("6"), str("next_stage"), str()});
        auto timers = commands(sent(), "SetDialogTimeout");
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0]["Arg1"], "next_stage");
        EXPECT_EQ(timers[0]["Expires"], "5000");
    }
    {
        // The attendant's hang-up limit ends the call.
        make_call("attendant");
        facility_log log(LOG_APP, 8);
        cobj_on_dialog_timeout({str("6"), str("timeout"), str("x")});
        EXPECT_EQ(log.count("Attendant: Timeout (timeout)"), 1);
        auto states = commands(sent(), "SetDialogState");
        ASSERT_EQ(states.size(), 2u);
        for (auto& st : states) EXPECT_EQ(st["StateCode"], "486");
    }
    for (const char* type : {"starcode", "srvflag", "conference", ""}) {
        make_call(type);
        facility_log log(LOG_APP, 9);
        cobj_on_dialog_timeout({str("5"), str("timeout"), str()});
        EXPECT_TRUE(log.lines().empty()) << type;
        EXPECT_TRUE(sent().empty()) << type;
    }
}

}  // namespace
