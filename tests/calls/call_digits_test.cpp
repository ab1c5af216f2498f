// Keys on call legs: the confirmation key, the recording codes collected on
// extension legs (with a clock the tests move), the hand-over by call type,
// and the user's recording switch.
#include <gtest/gtest.h>

#include <cstring>

#include "calls/call_digits.h"
#include "calls/call_events.h"
#include "routing_fixture.h"

namespace {

using namespace routing_fixture;

// The tests' clock in nanoseconds. It stands still unless a test sets it or key() advances it.
int64_t fake_ns = 0;

// The lines of the media, SIP and application facilities up to the level
// (one facility_log at a time: a second one would switch the first off).
class calls_log : public facility_log {
public:
    explicit calls_log(int level) : facility_log(LOG_MEDIA, level) {
        set_log_facility(LOG_SIP, true);
        set_log_facility(LOG_APP, true);
    }
};
rtimestamp fake_now() { return rtimestamp(fake_ns); }

// One attendant call with two extension legs: link Call-ID "5" is the primary leg of a201, "7" the
// called leg of a202. As an attendant logs the keys it receives, a key that was passed on can be
// told from one that was used up.
class digits_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        fake_ns = 1000000000000ll;
        set_digits_clock(fake_now);
        legs.set(primary, str("ext"), dec(a201), false, false);
        cobjs.set(call, str("type"), str("attendant"), false, false);
        callee = leg_create(false, str("7"), str("def@pbx"), str(), str(), call, false);
        legs.set(callee, str("ext"), dec(a202), false, false);
        domains.set(d, str("record_start"), str("*1"), false, false);
        domains.set(d, str("record_end"), str("*2"), false, false);
        // Reading the sent commands also empties them, so each test starts without those caused by
        // the setup.
        sent();
    }
    void TearDown() override {
        set_digits_clock(nullptr);
        routing_test_base::TearDown();
    }
    // The clock moves before the key is delivered, so after_seconds is the pause in front of this
    // key. With 5.4 the clock gains 5,400,000,000 ns and then the key arrives; with the default 0
    // it comes at the same instant as the last one.
    void key(const char* id, const char* k, double after_seconds = 0) {
        fake_ns += (int64_t)(after_seconds * 1e9);
        dialog_dtmf_event e;
        e.call_id = str(id);
        e.dtmf = str(k);
        cobj_on_dialog_dtmf(e);
    }
    std::string leg_col(int leg, const char* column) { return S(legs.get(leg, str(column))); }
    int callee = 0;
};

// An empty Call-ID must not be matched to some leg either; neither key may cause a command.
TEST_F(digits_test, unknown_leg_is_logged_and_nothing_happens) {
    facility_log log(LOG_MEDIA, 1);
    key("99", "1");
    key("", "1");
    EXPECT_EQ(count_containing(log, "DTMF: Call 99 not found"), 1);
    EXPECT_TRUE(sent().empty());
}

// The first word of the symbol is the awaited key, so "5 mailbox" is confirmed by 5 and not by 4.
// An empty symbol awaits nothing, and an empty key must not pass as equal to it.
TEST_F(digits_test, confirmation_key_answers_the_leg_and_goes_nowhere_else) {
    struct { const char* symbol; const char* key; bool confirms; } cases[] = {
        {"5", "5", true}, {"5 mailbox", "5", true}, {"5 mailbox", "4", false}, {"", "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + "/" + c.key);
        legs.set(callee, str("symbol"), str(c.symbol), false, false);
        // The cases share one leg, so the digits and connect time left by the case before are
        // wiped.
        legs.set(callee, str("digits"), str(), false, false);
        legs.set(callee, str("connect"), str(), false, false);
        calls_log log(8);
        key("7", c.key, 10);
        // A confirmed leg counts as answered: its connect time is set.
        EXPECT_EQ(legs.get(callee, str("connect")).empty(), !c.confirms);
        // A key either confirms or goes on to the attendant, never both. Confirming also clears
        // the symbol, so the next key is an ordinary one, and leaves the key out of the collected
        // digits.
        EXPECT_EQ(count_containing(log, "attendant callee key"), c.confirms ? 0 : 1);
        EXPECT_EQ(count_containing(log, "Connect by confirmation key"), c.confirms ? 1 : 0);
        EXPECT_EQ(leg_col(callee, "symbol"), c.confirms ? "" : c.symbol);
        EXPECT_EQ(leg_col(callee, "digits"), c.confirms ? "" : c.key);
    }
}

TEST_F(digits_test, recording_code_within_the_pause_switches_and_is_not_dispatched) {
    // The pause is rounded to whole seconds: 5.4 s is still 5, 6 s is more.
    struct { double pause; bool on; } cases[] = {{0.5, true}, {5.4, true}, {6.0, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.pause);
        calls_log media(8);
        // A second name for the same log, since the media and application lines are both caught by
        // one object.
        facility_log& app = media;
        // The long gap discards the digits of the previous case, so the star starts a new code. It
        // does not disturb the count below, which looks for the text with exactly 6 seconds.
        key("5", "*", 100);
        key("5", "1", c.pause);
        EXPECT_EQ(count_containing(media, "Turn recording on"), c.on ? 1 : 0);
        EXPECT_EQ(count_containing(media, "Received no DTMF for 6 seconds, clearing input"), c.on ? 0 : 1);
        // The star alone matches no code and goes on to the attendant. The 1 is held back when it
        // completes "*1"; after 6 s it stands alone and is passed on too, which makes two.
        EXPECT_EQ(count_containing(app, "attendant key for call object"), c.on ? 1 : 2);
        auto rec = commands(sent(), "SetRecording");
        ASSERT_EQ(rec.size(), c.on ? 1u : 0u);
        if (c.on) {
            EXPECT_EQ(rec[0]["CallID"], "5");
            EXPECT_EQ(rec[0]["ID"], "record");
            EXPECT_EQ(rec[0]["RecordCompress"], "true");
            EXPECT_EQ(rec[0]["Append"], "false");
            // The message row is looked up by the file name sent, and that name must contain the
            // row's own number: row 12 would give recordings/msg12.wav. The row belongs to the
            // user whose leg dialled the code.
            int msg = messages.find(str("filename"), B(rec[0]["RecordFile"]));
            ASSERT_NE(msg, 0) << rec[0]["RecordFile"];
            EXPECT_EQ(rec[0]["RecordFile"], "recordings/msg" + std::to_string(msg) + ".wav");
            EXPECT_EQ(S(messages.get(msg, str("type"))), "rec");
            EXPECT_EQ(S(messages.get(msg, str("user"))), std::to_string(a201));
        }
    }
}

TEST_F(digits_test, stamp_is_the_monotonic_time_in_hex_and_digits_stay_after_a_match) {
    // Eight different bytes make the byte order visible: the stamp is written lowest byte first.
    fake_ns = 0x0102030405060708ll;
    key("5", "*");
    EXPECT_EQ(leg_col(primary, "stamp"), "0807060504030201");
    key("5", "2", 1);
    EXPECT_EQ(commands(sent(), "SetRecording").size(), 1u);   // off: the same id, no file
    // The digits still hold "*2" after the match, so this star makes "*2*". That is one more than
    // the longest code, the limit, so the following 2 is dropped and nothing matches.
    key("5", "*", 1);
    key("5", "2", 1);
    EXPECT_EQ(leg_col(primary, "digits"), "*2*");
    EXPECT_TRUE(commands(sent(), "SetRecording").empty());
}

TEST_F(digits_test, collected_keys_stop_one_past_the_longer_code) {
    domains.set(d, str("record_start"), str("*11"), false, false);
    // The codes are now "*11" and "*2", so at most 3 + 1 = 4 keys are kept. Gaps of 0.1 s never
    // clear the input, however many keys come.
    for (int i = 0; i < 50; i++) key("5", "9", 0.1);
    EXPECT_EQ(leg_col(primary, "digits"), "9999");
    // A pause starts over and the code matches again.
    key("5", "*", 6);
    key("5", "1", 1);
    key("5", "1", 1);
    EXPECT_EQ(commands(sent(), "SetRecording").size(), 1u);
}

TEST_F(digits_test, empty_codes_unreadable_stamp_and_trunk_legs) {
    domains.set(d, str("record_start"), str(), false, false);
    domains.set(d, str("record_end"), str(), false, false);
    // A stamp that cannot be read counts as a long pause. Both keys come at the same instant, so
    // once a fresh stamp is written there is no second clearing.
    legs.set(primary, str("stamp"), str("not hex at all"), false, false);
    calls_log media(8);
    key("5", "");
    key("5", "1");
    EXPECT_EQ(count_containing(media, "clearing input"), 1);
    // Empty codes switch nothing, even though the collected digits were empty as well.
    EXPECT_TRUE(commands(sent(), "SetRecording").empty());
    // A leg without extension collects nothing and goes straight on.
    legs.set(primary, str("ext"), str(), false, false);
    legs.set(primary, str("digits"), str(), false, false);
    key("5", "3");
    EXPECT_EQ(leg_col(primary, "digits"), "");
    // With no codes every key went on to the type: the two above and this one.
    EXPECT_EQ(count_containing(media, "attendant key for call object"), 3);
}

// A null entry means that no key line is logged for the type; where such a type leaves a trace in
// the call object, that is checked instead.
TEST_F(digits_test, keys_go_to_the_type_of_the_call) {
    struct { const char* type; const char* logged; } cases[] = {
        {"mailbox", "mailbox key"},     {"attendant", "attendant key"}, {"hunt", "hunt key"},
        {"acd", nullptr},               {"starcode", nullptr},          {"conference", "conference key"},
        {"orbit", "orbit key"},         {"srvflag", nullptr},           {"ivrnode", nullptr},
        {"extcall", nullptr},           {"caller", "caller key"},       {"hoot", nullptr},
        {"other", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        cobjs.set(call, str("type"), str(c.type), false, false);
        // The trunk-access dialogue shows the key by collecting it.
        bool dialogue = std::string(c.type) == "extcall";
        if (dialogue) cobjs.set(call, str("is"), str("num"), false, false);
        // The star-code dialogue shows it by leaving its asking state.
        bool star = std::string(c.type) == "starcode";
        if (star) cobjs.set(call, str("is"), str("cfae"), false, false);
        bool node = std::string(c.type) == "ivrnode";
        // The star-code case earlier in the table left "7" in this same column, so without
        // clearing it the check below could pass on the old value.
        if (node) cobjs.set(call, str("i1"), str(), false, false);
        facility_log app(LOG_APP, 7);
        key("5", "7", 10);
        if (dialogue) {
            EXPECT_EQ(S(cobjs.get(call, str("i6"))), "7");
        }
        if (star) {
            EXPECT_EQ(S(cobjs.get(call, str("is"))), "cfae1");
            EXPECT_EQ(S(cobjs.get(call, str("i1"))), "7");
        }
        // An IVR node collects the key.
        if (node) {
            EXPECT_EQ(S(cobjs.get(call, str("i1"))), "7");
        }
        // The text without a type name counts the line of any handler, so a key that reached the
        // wrong type fails here. The count is taken before callee_log takes over the facility.
        EXPECT_EQ(count_containing(app, " key for call object"), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(count_containing(app, std::string(c.logged) + " for call object " + std::to_string(call)), 1);
        }
        // The called leg's keys reach only an attendant.
        facility_log callee_log(LOG_APP, 7);
        key("7", "8", 10);
        EXPECT_EQ(count_containing(callee_log, " key for call object"), std::string(c.type) == "attendant" ? 1 : 0);
        EXPECT_EQ(count_containing(callee_log, "attendant callee key"), std::string(c.type) == "attendant" ? 1 : 0);
    }
}

// A queued caller's key goes to the agent group, whose key column sends the
// call on.
TEST_F(digits_test, keys_of_a_queued_caller_reach_the_agent_group) {
    // The agent group's row names 203 as the target for key 7, and iu ties the waiting call to
    // that group. After the key the call has been sent to a user and is no longer of the queue
    // type.
    int queue = add_account(d, "300", "acds");
    acds.set(record_of(queue), str("key7"), str("203"), false, false);
    cobjs.set(call, str("type"), str("acd"), false, false);
    cobjs.set(call, str("iu"), dec(queue), false, false);
    cobjs.set(call, str("is"), str("waiting"), false, false);
    key("5", "7", 10);
    EXPECT_EQ(S(cobjs.get(call, str("tr"))), "user");
    EXPECT_NE(S(cobjs.get(call, str("type"))), "acd");
}

TEST_F(digits_test, recording_switch_of_a_leg) {
    {
        facility_log sip(LOG_SIP, 1);
        leg_set_recording(str("42"), str("on"));
        EXPECT_EQ(count_containing(sip, "Record: Call 42 not found"), 1);
    }
    // In the file column, null means that no command is sent, and an empty text means a command
    // without a new message row. Only "on" from a leg with an extension creates a row; other
    // words, and legs without an extension, do nothing.
    struct { const char* state; bool has_ext; const char* file; } cases[] = {
        {"on", true, "recordings/msg"}, {"off", true, ""}, {"on", false, nullptr},
        {"maybe", true, nullptr},       {"", true, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.has_ext ? " ext" : " no ext"));
        legs.set(primary, str("ext"), c.has_ext ? dec(a201) : str(), false, false);
        // Rows from earlier cases stay in the table, so only the difference is compared.
        int before = messages.row_count();
        leg_set_recording(str("5"), str(c.state));
        auto rec = commands(sent(), "SetRecording");
        ASSERT_EQ(rec.size(), c.file ? 1u : 0u);
        EXPECT_EQ(messages.row_count(), before + (c.file && *c.file ? 1 : 0));
        if (!c.file) continue;
        EXPECT_EQ(rec[0]["ID"], "record");
        EXPECT_EQ(rec[0]["RecordFile"].substr(0, strlen(c.file)), c.file);
        EXPECT_EQ(rec[0]["RecordCompress"], "true");
        EXPECT_EQ(rec[0]["Append"], "false");
    }
}

}  // namespace
