// The trunk-access dialogue: its record in the call object's IVR columns,
// the states with their prompts, the keys of each state, dialling with
// alternatives and failover, the outgoing leg's progress, hang-ups,
// time-outs, the end of each prompt, and the limits on wrong PINs and keys.
#include "trunkcalls/extcall.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "calls/call_objects.h"
#include "link/media_commands.h"
#include "sip/constants.h"
#include "trunkcalls/money.h"
#include "trunkcalls/call_schedule.h"
#include "calls/spoken_prompts.h"

using namespace routing_fixture;

namespace {

using values = std::map<std::string, std::string>;

// Expected PlayFile text for one prompt-list entry. The expansion is given "5", the CallID that
// caller_states filters on, so the result can be compared directly with what the caller's leg was
// sent.
std::string file_of(const std::string& entry) { return S(expand_audio_file_list(str("5"), B(entry))); }

// Fixture for a dialogue whose state lives in the call object's row. Tests write the row's
// columns, build a short-lived extcall on the row, trigger one event, then read the row, the legs
// and the commands. Reading sent() also empties it, so a bare sent() drops the commands of one
// step before the next is checked.
class extcall_test : public routing_test_base {
protected:
    // The base set-up has to run first, because the call row, the domain and the accounts used
    // below come from it. The two accounts get different PINs, 1234 and 4321, so a test that finds
    // a PIN in column i2 can tell whose it is. The call starts as connected; tests of an
    // unanswered call set "idle" themselves.
    void SetUp() override {
        routing_test_base::SetUp();
        cobjs.set(call, str("id"), str("abc@host"), false, false);
        cobjs.set(call, str("type"), str("extcall"), false, false);
        cobjs.set(call, str("iu"), dec(a201), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        set_ext(a201, "mb_pin", "1234");
        set_ext(a202, "mb_pin", "4321");
        carrier = incoming_fixture::add_trunk(d, "carrier", {{"reg_registrar", "gw.example:5080"}});
        plan = dial_plan.create_row(false);
        dial_plan.set(plan, str("name"), str("plan"), false, false);
        users.set(a201, str("dial_plan"), dec(plan), false, false);
        // The schedule outlives a single test, so it is emptied here and again in TearDown. A
        // callback left over would break the tests that count its entries.
        scheduled_calls.clear();
    }
    // Scheduled calls go before the base tears its tables down, since they name accounts by row
    // number and those rows belong to the base fixture.
    void TearDown() override {
        scheduled_calls.clear();
        routing_test_base::TearDown();
    }
    // Adds one entry to the plan that SetUp assigned to the first account. The row number is
    // returned so that a caller can fill further columns, as the start test does with "cmc". An
    // empty replacement stands for the default one.
    int entry(const char* preference, const str& trunk, const char* pattern, const char* replacement = "") {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str(preference), false, false);
        dial_plan_entry.set(e, str("trunk"), trunk, false, false);
        dial_plan_entry.set(e, str("pattern"), str(pattern), false, false);
        dial_plan_entry.set(e, str("replacement"), str(replacement), false, false);
        return e;
    }
    // A calling-card account of the domain; its card row's cells.
    int add_card(std::map<std::string, std::string> cells = {}) {
        // Besides creating the account, this helper makes it the call's own account by rewriting
        // "iu". From then on the test runs as a card caller; a test that needs the extension again
        // must set "iu" back.
        int card = add_account(d, "800", "callingcards");
        for (auto& [k, v] : cells) callingcards.set(record_of(card), B(k), B(v), false, false);
        cobjs.set(call, str("iu"), dec(card), false, false);
        return card;
    }
    // Write columns while no extcall object is alive on the row: each test sets them first and
    // then builds the handler that is to see them.
    void set(const char* column, const std::string& value) { cobjs.set(call, str(column), B(value), false, false); }
    std::string leg_col(int leg, const char* column) { return S(legs.get(leg, str(column))); }
    // SetDialogState commands to the caller's leg.
    std::vector<values> caller_states(const std::vector<std::string>& out) {
        // Other legs of the same call also receive SetDialogState, so commands are picked by
        // CallID "5". The loop takes references because operator[] is not const: looking up an
        // absent key adds it with an empty value.
        std::vector<values> mine;
        for (values& v : commands(out, "SetDialogState"))
            if (v["CallID"] == "5") mine.push_back(v);
        return mine;
    }
    // The files of the state's list as one DialogEOF after another plays
    // them, beginning with the command set_state sent.
    std::vector<std::string> played(const std::vector<std::string>& first) {
        // Walks a prompt list to its end. The first file comes from the command already captured,
        // and each on_eof sends the next while column "if" still holds entries. It stops once "if"
        // is empty, because one more on_eof would count as the end of the prompt and could change
        // the state. The limit of 20 keeps a queue that never drains from hanging the test.
        std::vector<std::string> out;
        auto s = caller_states(first);
        if (s.empty()) return out;
        out.push_back(s.back()["PlayFile"]);
        for (int i = 0; i < 20 && !S(cobjs.get(call, str("if"))).empty(); i++) {
            extcall(call, 0).on_eof();
            auto next = caller_states(sent());
            if (next.empty()) break;
            out.push_back(next.back()["PlayFile"]);
        }
        return out;
    }
    // Row numbers of the trunk and the dial plan, filled in by SetUp for every test.
    int carrier = 0, plan = 0;
};

// The first number in i3 is the one just tried. A failure drops it and dials the next, so three
// numbers become two and then one. The run of three blanks after the first number must not produce
// an empty alternative.
TEST_F(extcall_test, record_splits_and_joins_the_number_and_its_alternatives) {
    entry("10", dec(carrier), "*");
    set("i3", "9785550100   9785550200 9785550300");
    set("state", "alerting");
    // Each failed attempt on a trunk without failover goes on to the next
    // alternative; the row keeps the rest, without a trailing blank.
    const char* const expected[] = {"9785550200 9785550300", "9785550300"};
    // Each pass plays one failed attempt: a new outgoing leg with CallID "77" on the carrier
    // trunk, answered with 503. The dialogue must return to "noise", the state of a number being
    // dialled.
    for (const char* i3 : expected) {
        int failed = leg_create(false, str("77"), str("x@y"), str(), str(), call, false);
        legs.set(failed, str("trunk"), dec(carrier), false, false);
        legs.set(failed, str("number"), str("1"), false, false);
        extcall(call, 0).on_failure(503, str("Service Unavailable"), str("77"));
        EXPECT_EQ(col(call, "i3"), i3);
        EXPECT_EQ(col(call, "is"), "noise");
        // The failed leg is removed because the next pass creates another with the same CallID
        // "77", and on_failure is told only that ID.
        legs.delete_row(failed);
        sent();
    }
}

// With 0 as its leg argument the handler takes the leg from the row's "leg" column. Pointing that
// column at another leg must therefore keep the prompt away from CallID "5". The second half
// checks when the row is written back.
TEST_F(extcall_test, leg_zero_is_the_primary_leg_and_nothing_is_written_without_a_change) {
    int other = leg_create(true, str("9"), str("o@h"), str(), str(), call, false);
    cobjs.set(call, str("leg"), dec(other), false, false);
    extcall(call, 0).set_state(str("num"));
    auto s = caller_states(sent());
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(commands(sent(), "SetDialogState").size(), 0u);
    cobjs.set(call, str("leg"), dec(primary), false, false);

    // Counts writes to the table through its change callback. The handler in braces is created and
    // destroyed with nothing done in between, so a write at either end of its life would show up
    // here.
    int saves = 0;
    cobjs.set_change_callback([&](table&, int) { saves++; });
    { extcall h(call, 0); }
    EXPECT_EQ(saves, 0) << "an unchanged record is saved";
    extcall(call, 0).set_state(str("num"));
    EXPECT_EQ(col(call, "is"), "num");
    // The callback holds a reference to the local counter. It has to be removed before the test
    // returns, or a later table change would write to a variable that no longer exists.
    cobjs.set_change_callback(nullptr);

    // A row removed during the operation is not written back (or created).
    {
        // The inner scope ends the handler's life after its row is gone. It still holds a changed
        // state at that moment, and writing it back must not bring the row into being again.
        extcall h(call, 0);
        h.set_state(str("empty"));
        cobjs.delete_row(call);
    }
    EXPECT_FALSE(cobjs.has_row(call));
}

// One dialogue state with what it must send. The list holds entries as they are before expansion;
// segment is the value expected in column "st" once the state is set.
struct state_case {
    const char* state;
    std::vector<std::string> list;
    bool loop, cache;
    const char* segment;
};

TEST_F(extcall_test, every_state_plays_its_list_with_its_flags_and_segment) {
    // Looping states have a single entry and play as background; the others are announcements that
    // end. "wait_server" loops the same file as "noise" but without the cache flag and with
    // segment "dw", so the two are not interchangeable.
    const state_case cases[] = {
        {"noise", {"$m/noise.wav"}, true, true, "dr"},
        {"ringing1", {"$t/ringback.wav"}, true, true, "dr"},
        {"notallowed", {"$a/ex_permission.wav", "$a/ex_not_allowed.wav", "space20"}, false, false, "dw"},
        {"enter_extension", {"$a/ex_enter_extension_number.wav", "space20"}, false, false, "dw"},
        {"enter_pin", {"$a/ex_enter_access_code.wav", "space20"}, false, false, "dw"},
        {"wrong_pin", {"$a/ex_wrong_pin_try_again.wav", "space20"}, false, false, "dw"},
        {"numw", {"$a/ex_enter_number.wav", "space20"}, false, false, "dw"},
        {"num", {"$a/ex_enter_number.wav", "space20"}, false, false, "dw"},
        {"wait_server", {"$m/noise.wav"}, true, false, "dw"},
        {"id_not_exist", {"$a/ex_wrong_id.wav", "space20"}, false, false, "dw"},
        {"permission", {"$a/ex_permission.wav", "space20"}, false, false, "dw"},
        {"disconnected", {"$a/ex_disconnected.wav", "space50", "$a/busy.wav"}, false, false, "dw"},
        {"empty", {"$a/ex_empty.wav", "space20"}, false, false, "dw"},
        {"busy", {"$a/busy.wav", "space10"}, false, false, "dw"},
        {"error", {"$a/ex_wrong_id.wav", "space20"}, false, false, "dw"},
        {"cb2", {"$a/mb_enter_callback_number.wav", "$a/code_pound_confirm.wav"}, false, false, "dw"},
        {"ap", {"$a/ex_enter_access_code.wav", "space20"}, false, false, "dw"},
        {"wap", {"$a/ex_wrong_pin_try_again.wav", "space20"}, false, false, "dw"},
        {"ac", {"$a/ex_enter_customer_id.wav", "$a/code_pound_confirm.wav", "space20"}, false, false, "dw"},
        {"wac", {"$a/ex_wrong_id.wav", "space20"}, false, false, "dw"},
        {"wait", {"$a/pb_hold.wav"}, false, false, "dw"},
    };
    // Columns "is" and "if" are emptied for each case so that neither the state nor a queue left
    // by the case before can affect the list. For "disconnected", set_state sends the
    // announcement, and two on_eof calls then send space50 and the busy tone.
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.state);
        set("is", "");
        set("if", "");
        extcall(call, 0).set_state(str(c.state));
        auto out = sent();
        auto s = caller_states(out);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["PlayLoop"], c.loop ? "true" : "false");
        EXPECT_EQ(s[0]["PlayAlert"], c.loop ? "false" : "true");
        // The Cache key may be missing from the command altogether, which counts as false. Testing
        // with count first avoids adding the key by the lookup.
        EXPECT_EQ(s[0].count("Cache") ? s[0]["Cache"] : "false", c.cache ? "true" : "false");
        EXPECT_EQ(s[0]["StateCode"], "200");
        EXPECT_EQ(s[0]["AnalyseDTMF"], "true");
        EXPECT_EQ(col(call, "st"), c.segment);
        // A looping entry repeats and leaves no queue to walk, so its one file is compared
        // directly.
        if (c.loop) {
            EXPECT_EQ(s[0]["PlayFile"], file_of(c.list[0]));
            continue;
        }
        std::vector<std::string> files;
        for (const std::string& e : c.list) files.push_back(file_of(e));
        // The commands captured earlier are passed on because sent() has already been emptied;
        // played needs them for the first file.
        EXPECT_EQ(played(out), files);
    }
    // Not connected: the prompts go with 183; "connected" plays nothing.
    set("state", "idle");
    // An unanswered call can still hear prompts, as early media under a 183 response, so choosing
    // a state must not answer the call by itself.
    extcall(call, 0).set_state(str("num"));
    EXPECT_EQ(caller_states(sent()).at(0)["StateCode"], "183");
    extcall(call, 0).set_state(str("connected"));
    EXPECT_TRUE(caller_states(sent()).empty());
    EXPECT_EQ(col(call, "st"), "dt");
}

// An unknown state must be harmless both when it is found in the row and when it is requested: the
// prompt list is empty, the log names the state, and the caller's leg gets no command.
TEST_F(extcall_test, unknown_state_is_logged_and_plays_nothing) {
    facility_log app(LOG_APP, 0);
    set("is", "bogus");
    EXPECT_EQ(S(extcall(call, 0).prompt()), "");
    EXPECT_EQ(app.count("Extcall: Illegal state bogus"), 1);
    extcall(call, 0).set_state(str("also_bogus"));
    EXPECT_TRUE(caller_states(sent()).empty());
}

TEST_F(extcall_test, credit_is_announced_below_the_card_threshold_as_its_value) {
    // Credit is spoken only when it is below the threshold, and an empty threshold turns the
    // announcement off. A negative amount is stored as a negative whole part plus a positive
    // fraction: -3.25 means -3 + 0.25, so -2.75 is spoken.
    struct {
        const char* threshold;
        const char* credit;
        const char* spoken;  // "" when not announced
    } cases[] = {
        {"1.00", "0.50", "0.50"},
        {"", "0.50", ""},
        {"1.00", "2.00", ""},
        // Stored with the sign on the integer part: minus 0.10.
        {"1.00", "-1.90", "-0.10"},
        {"1.00", "-3.25", "-2.75"},
    };
    // Two rows are involved: the threshold belongs to the card, while the credit is that of the
    // extension named in i1. Setting either on the other row would leave the announcement
    // unchecked.
    int card = add_card();
    set("i1", "201");
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.threshold) + "/" + c.credit);
        callingcards.set(record_of(card), str("balthres"), str(c.threshold), false, false);
        users.set(a201, str("credit"), str(c.credit), false, false);
        set("is", "numw");
        // prompt() returns the list without playing it, so the whole text can be compared at once,
        // including the order of credit first and request for the number second.
        std::string list = S(extcall(call, 0).prompt());
        std::string tail = "$a/ex_enter_number.wav space20";
        if (!*c.spoken) {
            EXPECT_EQ(list, tail);
        } else {
            EXPECT_EQ(list, "$a/ex_your_credit.wav " + S(speak_decimal(str(c.spoken))) + " space10 " + tail);
        }
    }
    // Turning the amount into its spoken value must work on a copy. Written back, -2.75 would be
    // read the next time as -2 + 0.75.
    EXPECT_EQ(S(users.get(a201, str("credit"))), "-3.25") << "the stored form is unchanged";
}

TEST_F(extcall_test, client_matter_code_prompt_and_callback_offer) {
    // A numeric mode fixes the length of the code, so the entry ends by itself and the prompt
    // leaves out the request to press pound. In the other modes the length is open and the caller
    // has to confirm.
    struct {
        const char* mode;
        bool pound;
    } modes[] = {{"4", false}, {"#", true}, {"", true}, {"list", true}};
    for (auto& m : modes) {
        domains.set(d, str("cmcmode"), str(m.mode), false, false);
        set("is", "ac");
        std::string pound = m.pound ? "$a/code_pound_confirm.wav " : "";
        EXPECT_EQ(S(extcall(call, 0).prompt()), "$a/ex_enter_customer_id.wav " + pound + "space20") << m.mode;
    }
    // Offering the caller's own number as the callback target needs digits in the From address.
    // With "anonymous" or no user part the first choice is dropped, while the second keeps its
    // digit 2, so the keys mean the same in both menus.
    struct {
        const char* from;
        std::string list;
    } offers[] = {
        {"<sip:9785551234@pbx.example>", "$a/mb_use_caller_id.wav " + S(speak_digits(str("9785551234"))) + " " +
                                             S(press_digit_prompt(1)) + " "},
        {"\"Anon\" <sip:anonymous@pbx.example>", ""},
        {"<sip:pbx.example>", ""},
    };
    for (auto& o : offers) {
        set("from", o.from);
        set("is", "cb1");
        EXPECT_EQ(S(extcall(call, 0).prompt()),
                  o.list + "$a/mb_use_other_caller_id.wav " + S(press_digit_prompt(2)) + " space20")
            << o.from;
    }
}

// In "busy" and "error" the call would stay up if the caller did nothing, so both arm a hang-up on
// the caller's leg after 30000 ms. "ringing2" instead joins the two legs, so the caller hears the
// far end and not a local file.
TEST_F(extcall_test, busy_and_error_arm_the_hang_up_and_ringing2_connects_the_legs) {
    for (const char* s : {"busy", "error"}) {
        extcall(call, 0).set_state(str(s));
        auto timers = commands(sent(), "SetDialogTimeout");
        ASSERT_EQ(timers.size(), 1u) << s;
        EXPECT_EQ(timers[0]["CallID"], "5");
        EXPECT_EQ(timers[0]["Expires"], "30000");
        EXPECT_EQ(timers[0]["Arg1"], "hang-up");
    }
    // The connection needs a second leg on the call; without it there would be nothing to join to
    // the caller.
    int out = leg_create(false, str("31"), str("o@h"), str(), str(), call, false);
    (void)out;
    set("if", "queued.wav");
    // Keys are analysed during "ringing2" only when the caller's leg carries an extension. The
    // queue in "if" is given a value beforehand to show that this state neither plays nor clears
    // it.
    for (const char* ext : {"", "201"}) {
        legs.set(primary, str("ext"), str(ext), false, false);
        extcall(call, 0).set_state(str("ringing2"));
        auto cmds = sent();
        auto s = caller_states(cmds);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["StateCode"], "183");
        EXPECT_EQ(s[0]["StateReason"], "Session Progress");
        EXPECT_EQ(s[0]["PlayFile"], "");
        EXPECT_EQ(s[0]["AnalyseDTMF"], *ext ? "true" : "false");
        auto connects = commands(cmds, "ConnectCalls");
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(col(call, "if"), "queued.wav");
        EXPECT_EQ(col(call, "st"), "dr");
    }
}

// A numeric mode accepts any code of exactly that many characters: with "4", 2468 passes while 246
// and 24680 fail. Mode "#" accepts everything, even an empty code. In the remaining modes the code
// must be found in the address book, under either the user or the domain.
TEST_F(extcall_test, check_cmc_by_the_domain_mode) {
    int entry_row = adrbook.create_row(false);
    adrbook.set(entry_row, str("user"), dec(a201), false, false);
    adrbook.set(entry_row, str("cmc"), str("777"), false, false);
    int dom_row = adrbook.create_row(false);
    adrbook.set(dom_row, str("domain"), dec(d), false, false);
    adrbook.set(dom_row, str("cmc"), str("888"), false, false);
    // The empty cell in this row is there for the cases with an empty code: nothing entered must
    // not count as a match with a row that has no code.
    adrbook.create_row(false);  // a row without a code
    struct {
        const char* mode;
        const char* code;
        bool ok;
    } cases[] = {
        {"4", "2468", true}, {"4", "246", false}, {"4", "24680", false}, {"#", "x", true},
        {"#", "", true},     {"", "777", true},   {"", "888", true},     {"", "999", false},
        {"list", "", false}, {"", "", false},
    };
    for (auto& c : cases) {
        domains.set(d, str("cmcmode"), str(c.mode), false, false);
        EXPECT_EQ(check_cmc(a201, str(c.code)), c.ok) << c.mode << "/" << c.code;
    }
}

// One key press: the state and the digits collected before it, the key, and the state and digits
// expected after it.
struct key_case {
    const char* state;
    const char* digits;
    const char* key;
    const char* new_state;
    const char* new_digits;
    bool stopped;  // the prompt was silenced first
};

TEST_F(extcall_test, keys_move_the_dialogue_by_state) {
    // A code length of four lets the "ac" cases end by themselves: 246 followed by 8 gives 2468
    // and moves on to "wait" without a pound key.
    domains.set(d, str("cmcmode"), str("4"), false, false);
    // Extension 20 plus 2 gives 202, which exists, so its PIN is asked for. PIN 123 plus 4 equals
    // the 1234 in i2 and is accepted; 123 plus 5 has the full length but differs, so it is wrong.
    // Pound judges what is there, which makes a lone 1 wrong too, and star clears the entry
    // without counting it as an attempt.
    const key_case cases[] = {
        {"notallowed", "", "5", "enter_extension", "5", true},
        {"notallowed", "", "#", "notallowed", "", false},
        {"enter_extension", "", "9", "enter_extension", "9", true},
        {"enter_extension", "20", "2", "enter_pin", "", false},
        {"enter_extension", "20", "#", "enter_extension", "", false},
        {"enter_pin", "12", "3", "enter_pin", "123", false},
        {"enter_pin", "123", "4", "numw", "", false},
        {"enter_pin", "123", "5", "wrong_pin", "", false},
        {"enter_pin", "1", "#", "wrong_pin", "", false},
        {"enter_pin", "1", "*", "enter_pin", "", false},
        {"enter_pin", "1", "A", "enter_pin", "1", false},
        {"wrong_pin", "", "1", "wrong_pin", "1", true},
        {"ap", "123", "4", "wait", "1234", false},
        {"wap", "123", "5", "wap", "", false},
        {"wap", "1", "*", "ap", "", false},
        {"wap", "1", "A", "ap", "1", false},
        {"ac", "246", "8", "wait", "2468", false},
        {"wac", "24", "6", "ac", "246", false},
        {"ac", "", "#", "wac", "", true},
        {"numw", "", "#", "numw", "", true},
        {"numw", "", "*", "numw", "*", true},
        {"num", "55", "*", "num", "", false},
        {"num", "55", "B", "num", "", false},
        {"numw", "55", "5", "numw", "555", false},
        {"id_not_exist", "", "3", "enter_extension", "3", true},
        {"id_not_exist", "", "#", "enter_extension", "", false},
        {"busy", "", "5", "busy", "", false},
        {"cb1", "", "2", "cb2", "", false},
        {"cb1", "", "3", "cb1", "", false},
        {"cb2", "12", "3", "cb2", "123", false},
        {"cb2", "", "#", "cb2", "", true},
        {"cb2", "12", "*", "cb2", "", false},
        {"connected", "", "1", "connected", "1", false},
        {"noise", "", "5", "noise", "", false},
        {"wait_server", "", "5", "wait_server", "", false},
        {"empty", "", "5", "empty", "", false},
        {"", "", "5", "", "", false},
    };
    // All cases share one call, so every column a key may alter is set again: i2 because finding
    // an extension replaces the PIN, and i4 because wrong attempts add up there and the fifth
    // would end the call.
    for (const key_case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.digits + " + " + c.key);
        set("is", c.state);
        set("i6", c.digits);
        set("i2", "1234");
        set("i4", "");
        // An accepted PIN writes the account into the caller's leg, and a leg with an extension is
        // treated differently, so the mark is removed before each case.
        legs.set(primary, str("ext"), str(), false, false);
        sent();
        extcall(call, 0).on_dtmf(str(c.key));
        auto s = caller_states(sent());
        EXPECT_EQ(col(call, "is"), c.new_state);
        EXPECT_EQ(col(call, "i6"), c.new_digits);
        // Silencing is seen as a first command to the caller with an empty PlayFile. A prompt
        // started by the new state may follow it, which is why only the first command is looked
        // at.
        bool stopped = !s.empty() && s[0]["PlayFile"].empty();
        EXPECT_EQ(stopped, c.stopped);
    }
}

// Follows what each accepted entry leaves for later steps. The PIN of the extension found goes
// into i2, where the next keys are compared with it; the account goes into the leg; the customer
// code goes into "cmc".
TEST_F(extcall_test, accepted_pins_and_codes_leave_their_traces) {
    // An extension found by its number: its PIN is asked for.
    set("is", "enter_extension");
    set("i6", "20");
    extcall(call, 0).on_dtmf(str("2"));
    EXPECT_EQ(col(call, "i1"), "202");
    EXPECT_EQ(col(call, "i2"), "4321");
    // A non-card account's PIN makes the caller's leg that account's.
    set("is", "enter_pin");
    set("i2", "4321");
    set("i6", "432");
    // The digits 432 and 1 make 4321, which equals i2. The leg then receives the account in "iu",
    // here the first extension, and not the one whose number was typed earlier.
    extcall(call, 0).on_dtmf(str("1"));
    EXPECT_EQ(leg_col(primary, "ext"), S(dec(a201)));
    EXPECT_EQ(col(call, "is"), "numw");
    // A callback card offers the callback after the PIN, not the number.
    add_card({{"callback", "true"}});
    set("is", "enter_pin");
    set("i6", "432");
    // The PIN is the same as before; what differs is that the call now belongs to a card with
    // callback turned on, so "cb1" takes the place of "numw".
    extcall(call, 0).on_dtmf(str("1"));
    EXPECT_EQ(col(call, "is"), "cb1");
    // A code of the fixed length is stored at once.
    domains.set(d, str("cmcmode"), str("3"), false, false);
    set("is", "ac");
    set("i6", "12");
    extcall(call, 0).on_dtmf(str("3"));
    EXPECT_EQ(col(call, "cmc"), "123");
}

// A key event must carry exactly one character. Both an empty text and a pair are refused as a
// whole: "12" is not split into two keys, the digits so far stay as they were, and no command goes
// out.
TEST_F(extcall_test, key_texts_of_other_lengths_are_logged_and_ignored) {
    for (const char* text : {"", "12"}) {
        facility_log app(LOG_APP, 0);
        set("is", "num");
        set("i6", "5");
        extcall(call, 0).on_dtmf(str(text));
        EXPECT_EQ(app.count(std::string("Received unknown DTMF ") + text), 1);
        EXPECT_EQ(col(call, "i6"), "5");
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(extcall_test, end_of_number_by_plan) {
    // The result is '#' for a complete number, 'T' when more digits may follow and a time-out has
    // to decide, and a blank when more are needed. Under "nanpa" ten digits are complete, eleven
    // with a leading 1, and 1 plus 555 plus four digits as well; after 011 the length is open.
    // "row" returns 'T' from the first digit, and an unknown plan never ends a number.
    struct {
        const char* plan;
        const char* digits;
        char result;
    } cases[] = {
        {"nanpa", "9785550100", '#'}, {"nanpa", "978555010", ' '}, {"nanpa", "19785550100", '#'},
        {"nanpa", "1978555010", ' '}, {"nanpa", "15551234", '#'},  {"nanpa", "15561234", ' '},
        {"nanpa", "911", '#'},        {"nanpa", "211", '#'},       {"nanpa", "111", ' '},
        {"nanpa", "011", 'T'},        {"nanpa", "01149301234", 'T'}, {"nanpa", "0123", ' '},
        {"nanpa", "0123456789", ' '}, {"row", "0", 'T'},           {"row", "4930", 'T'},
        {"", "9785550100", ' '},      {"other", "911", ' '},
    };
    for (auto& c : cases)
        EXPECT_EQ(check_end_of_number(str(c.digits), str(c.plan)), c.result) << c.plan << "/" << c.digits;
}

TEST_F(extcall_test, card_numbers_end_by_themselves_and_other_callers_press_pound) {
    entry("10", dec(carrier), "*");
    // "row": every digit arms the five-second time-out with "#".
    add_card({{"autodial", "row"}});
    set("i1", "201");
    set("is", "num");
    set("i6", "49");
    // The digits become 493, which this plan cannot call complete, so a timer is armed that
    // carries the pound key as its argument.
    extcall(call, 0).on_dtmf(str("3"));
    auto timers = commands(sent(), "SetDialogTimeout");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]["Expires"], "5000");
    EXPECT_EQ(timers[0]["Arg1"], "send-input");
    EXPECT_EQ(timers[0]["Arg2"], "#");
    // The time-out hands "#" back as a key: the number is dialled.
    extcall(call, 0).on_timeout(str("send-input"), str("#"), primary);
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
    EXPECT_EQ(col(call, "is"), "noise");

    // "nanpa": complete at the tenth digit within the same key.
    callingcards.set(record_of(cobjs.get(call, str("iu")).to_int()), str("autodial"), str("nanpa"), false, false);
    set("is", "num");
    set("i6", "978555010");
    // This key makes the number 9785550100, ten digits, so it is dialled within the same call to
    // on_dtmf and no time-out is needed.
    extcall(call, 0).on_dtmf(str("0"));
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);

    // Not a calling card: the plan does not apply.
    cobjs.set(call, str("iu"), dec(a201), false, false);
    set("is", "num");
    set("i6", "978555010");
    // The same ten digits from an ordinary extension neither dial nor arm a timer. Such a caller
    // has to press pound.
    extcall(call, 0).on_dtmf(str("0"));
    auto out = sent();
    EXPECT_TRUE(commands(out, "StartDialog").empty());
    EXPECT_TRUE(commands(out, "SetDialogTimeout").empty());
}

TEST_F(extcall_test, completing_the_number_star_codes_and_speed_dial) {
    entry("10", dec(carrier), "*");
    // Adds a speed-dial row for the domain. With an empty user it serves everyone; with an account
    // it belongs to that account alone.
    auto speed = [&](const char* user, const char* code, const char* number) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), dec(d), false, false);
        adrbook.set(r, str("user"), str(user), false, false);
        adrbook.set(r, str("speed"), str(code), false, false);
        adrbook.set(r, str("number"), str(number), false, false);
    };
    speed("", "*12", "9785550111");
    speed(S(dec(a201)).c_str(), "*12", "9785550222");
    speed("", "*13", "9785550333");
    // *12 exists for both the domain and the caller, and the caller's own entry wins. *13 falls
    // back to the domain's. *14 is unknown and gives an error, whereas a star before a full number
    // is removed and the rest is dialled.
    struct {
        const char* digits;
        const char* dialled;  // "" : state "error"
    } cases[] = {
        {"*12", "9785550222"}, {"*13", "9785550333"}, {"*14", ""}, {"*9785550444", "9785550444"},
        {"9785550555", "9785550555"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.digits);
        set("is", "num");
        set("i6", c.digits);
        set("i1", "");
        extcall(call, 0).on_dtmf(str("#"));
        auto out = sent();
        auto starts = commands(out, "StartDialog");
        // A code that cannot be resolved must not reach a trunk, so no dialog may be started in
        // that case.
        if (!*c.dialled) {
            EXPECT_TRUE(starts.empty());
            EXPECT_EQ(col(call, "is"), "error");
            continue;
        }
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_NE(starts[0]["URI"].find(c.dialled), std::string::npos) << starts[0]["URI"];
        EXPECT_EQ(col(call, "i3"), c.dialled);
        EXPECT_EQ(col(call, "i1"), "201");
        EXPECT_EQ(commands(out, "ClearDialogTimeout").size(), 1u);
        // Dialling created an outgoing leg. It is removed so that the next case begins with the
        // caller's leg alone.
        for (int l : legs.select(str("ref"), dec(call), 100, 0, false))
            if (l != primary) legs.delete_row(l);
    }
}

TEST_F(extcall_test, internal_numbers_of_an_intern_card_are_routed_locally) {
    add_card({{"intern", "true"}});
    facility_log app(LOG_APP, 7);
    set("is", "num");
    set("i6", "203");
    // For a card marked "intern" the number 203 goes to the account of that name and not through
    // the plan, which has no entries in this test. The row changes hands while the handler is
    // still alive, so its write-back at the end has to be suppressed.
    extcall(call, 0).on_dtmf(str("#"));
    EXPECT_EQ(app.count("Extcall: Dialling internal account 203"), 1);
    // The destination's handler (here 203's mailbox) owns the row now: the
    // dialogue's own state must not be written back over it.
    EXPECT_NE(col(call, "type"), "extcall");
    EXPECT_NE(col(call, "is"), "num") << "the destination's handler owns the row";
}

TEST_F(extcall_test, callback_is_scheduled_ten_seconds_ahead_then_busy) {
    int card = add_card({{"callback", "true"}});
    set("i1", "201");
    set("from", "<sip:9785551234@pbx.example>");
    // The two ways to choose the callback number: key 1 in "cb1" takes it from the From address,
    // and in "cb2" it is typed and closed with pound.
    struct {
        const char* state;
        const char* digits;
        const char* key;
        const char* number;
    } cases[] = {{"cb1", "", "1", "9785551234"}, {"cb2", "5551212", "#", "5551212"}};
    for (auto& c : cases) {
        scheduled_calls.clear();
        set("is", c.state);
        set("i6", c.digits);
        // The due time is computed inside the call, so it cannot be compared with one exact value.
        // Clock readings before and after it, each moved on by ten seconds, give the bounds it
        // must lie between.
        timestamp before = timestamp::now();
        extcall(call, 0).on_dtmf(str(c.key));
        // An assertion that stops the test is needed here, since the next line dereferences
        // begin() and that is undefined for an empty container.
        ASSERT_EQ(scheduled_calls.size(), 1u) << c.state;
        auto& [due, sc] = *scheduled_calls.begin();
        timestamp lo = before, hi = timestamp::now();
        lo.add_seconds(10);
        hi.add_seconds(10);
        EXPECT_FALSE(due < lo);
        EXPECT_FALSE(hi < due);
        // The callback is made for the extension in i1, while the card travels along in "extra",
        // so both are still known when the scheduled call runs.
        EXPECT_EQ(sc.account, a201);
        EXPECT_EQ(S(sc.purpose), "callback");
        EXPECT_EQ(S(sc.number), c.number);
        EXPECT_EQ(S(sc.extra), S(dec(card)));
        auto s = caller_states(sent());
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back()["StateCode"], "486");
        // Scheduling ended the call and marked the caller's leg. The mark is cleared so that the
        // second case starts with a live leg.
        legs.set(primary, str("state"), str(), false, false);
    }
}

// Typing the PIN during a call drops the far end but keeps the caller, who can dial again. The PIN
// is set to 99 with one 9 already collected, so a single key completes it.
TEST_F(extcall_test, the_pin_ends_a_connected_call_and_asks_again) {
    int out = leg_create(false, str("31"), str("o@h"), str(), str(), call, false);
    struct {
        const char* state;
        const char* next;
    } cases[] = {{"connected", "numw"}, {"ringing1", "num"}, {"ringing2", "num"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The previous pass terminated this leg; it is made live again so that the check below
        // shows the effect of this pass.
        legs.set(out, str("state"), str(), false, false);
        set("is", c.state);
        set("i2", "99");
        set("i6", "9");
        set("dt", "5000");
        legs.set(primary, str("cc"), str("0.30"), false, false);
        extcall(call, 0).on_dtmf(str("9"));
        auto cmds = sent();
        EXPECT_EQ(col(call, "is"), c.next);
        EXPECT_EQ(col(call, "i6"), "");
        EXPECT_EQ(col(call, "dt"), "");
        EXPECT_EQ(leg_col(primary, "cc"), "");
        EXPECT_EQ(leg_col(out, "state"), "terminated");
        // Timers of other legs may be cleared too, so only those of the caller's leg are counted.
        // At least one is required, because a hang-up timer left from the old call would cut off
        // the next one.
        int cleared = 0;
        for (values& v : commands(cmds, "ClearDialogTimeout")) cleared += v["CallID"] == "5";
        EXPECT_GE(cleared, 1);
    }
    // Keys that are not the PIN only collect.
    set("is", "connected");
    set("i6", "");
    // One 8 does not complete the PIN, so the key is only stored and the state stays "connected".
    extcall(call, 0).on_dtmf(str("8"));
    EXPECT_EQ(col(call, "i6"), "8");
}

TEST_F(extcall_test, dial_out_results) {
    // The first entry takes every number that starts with 97. The second has "-" in place of a
    // trunk, which refuses 666 outright.
    entry("10", dec(carrier), "97*");
    entry("20", str("-"), "666");
    // 0: placed.
    set("state", "connected");
    extcall(call, 0).dial(str("9785550100"), str());
    EXPECT_EQ(col(call, "is"), "noise");
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
    // 3: not enough credit.
    int rate = rates.create_row(false);
    // With a price of 0.10 for prefix 978 and a credit of 0.01, the same number that was placed a
    // moment ago must now be refused before a leg is started.
    rates.set(rate, str("trunk"), dec(carrier), false, false);
    rates.set(rate, str("prefix"), str("978"), false, false);
    rates.set(rate, str("price"), str("0.10"), false, false);
    users.set(a201, str("credit"), str("0.01"), false, false);
    extcall(call, 0).dial(str("9785550100"), str());
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
    EXPECT_EQ(col(call, "is"), "empty");
    // Refused while answered: "notallowed"; refused unanswered: 404.
    extcall(call, 0).dial(str("666"), str());
    EXPECT_EQ(col(call, "is"), "notallowed");
    sent();
    set("state", "idle");
    // An unanswered caller gets a real 404, which the calling phone can act on. Once answered a
    // response code is no longer possible, so the refusal above was spoken through "notallowed".
    extcall(call, 0).dial(str("666"), str());
    auto s = caller_states(sent());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back()["StateCode"], "404");
    EXPECT_EQ(s.back()["StateReason"], "Not Found");
    legs.set(primary, str("state"), str(), false, false);
    // 5: a local account that is not an extension is handed to routing.
    add_account(d, "300", "hunts");
    // The "+" in place of a trunk hands the number to local routing. Pattern 3xx captures 300, and
    // the replacement \1 passes it on unchanged, without the address the default would build
    // around it.
    entry("30", str("+"), "3xx", "\\1");
    set("is", "num");
    extcall(call, 0).dial(str("300"), str());
    // The hunt group owns the row: its empty stages were walked, and
    // nothing of the dialling handler was written over them.
    EXPECT_EQ(col(call, "is"), "stage3");
    EXPECT_EQ(col(call, "type"), "hunt");
}

TEST_F(extcall_test, ringing_and_answer) {
    int out = leg_create(false, str("31"), str("o@h"), str(), str(), call, false);
    (void)out;
    set("state", "idle");
    // A ringing response with a media description joins the legs, since the far end supplies its
    // own tone; without one, a local ringback is played. A call that is already connected must not
    // fall back to ringing when a late response arrives.
    struct {
        const char* state;
        bool sdp;
        const char* next;
    } cases[] = {{"noise", false, "ringing1"}, {"noise", true, "ringing2"}, {"ringing1", true, "ringing2"},
                 {"ringing1", false, "ringing1"}, {"connected", true, "connected"}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.sdp ? " sdp" : ""));
        set("is", c.state);
        set("i6", "12");
        extcall(call, 0).on_ringing(str("31"), c.sdp);
        auto cmds = sent();
        auto timers = commands(cmds, "SetDialogTimeout");
        ASSERT_EQ(timers.size(), 1u);
        // This timer is set on the call object's ID and not on a leg, and it carries no Expires
        // value.
        EXPECT_EQ(timers[0]["CallID"], "abc@host");
        EXPECT_EQ(timers[0]["Arg1"], "request-timeout");
        EXPECT_EQ(timers[0].count("Expires"), 0u);
        EXPECT_EQ(col(call, "is"), c.next);
        EXPECT_EQ(col(call, "state"), "alerting");
        if (std::string(c.next) == "ringing2") {
            EXPECT_EQ(commands(cmds, "ConnectCalls").size(), 1u);
        }
    }
    // The limit in i5 counts seconds: 120 becomes 120000 ms, and the result is capped at 86400000
    // ms, one day. Empty, unreadable and negative limits arm nothing. The last two values would
    // both shrink to 1 if cut to 32 bits, so they show that the full number is read.
    struct {
        const char* limit;
        const char* expires;  // "" : none armed
        const char* ext;
        bool analyse;
    } answers[] = {{"120", "120000", "", false}, {"", "", "201", true}, {"abc", "", "0", false},
                   {"-5", "", "", false},        {"999999999", "86400000", "", false},
                   {"4294967297", "86400000", "", false}, {"-4294967295", "", "", false}};
    for (auto& a : answers) {
        SCOPED_TRACE(a.limit);
        set("is", "ringing1");
        set("i5", a.limit);
        legs.set(primary, str("ext"), str(a.ext), false, false);
        // The return value says whether the caller's keys are still to be analysed. An extension
        // is needed for that, and "0" counts as none.
        EXPECT_EQ(extcall(call, 0).on_answer(), a.analyse);
        std::string armed;
        for (values& t : commands(sent(), "SetDialogTimeout"))
            if (t["Arg1"] == "hang-up" && t["CallID"] == "5") armed = t["Expires"];
        EXPECT_EQ(armed, a.expires);
        EXPECT_EQ(col(call, "state"), "connected");
        EXPECT_EQ(col(call, "is"), "connected");
    }
}

// The order matters: first the same number over the next trunk of the plan, then the next number
// of i3, and only then the end of the call.
TEST_F(extcall_test, failure_tries_failover_then_alternatives_then_ends) {
    int second = incoming_fixture::add_trunk(d, "second", {{"reg_registrar", "gw2.example"}});
    entry("10", dec(carrier), "*");
    entry("20", dec(second), "*");
    trunks.set(carrier, str("failover"), str("always"), false, false);
    // Builds an attempt that is about to fail. Trunk and "prio" record which plan entry was used,
    // which is how the search knows where to go on.
    auto failed_leg = [&](int trunk, const char* prio) {
        int l = leg_create(false, str("77"), str("x@y"), str(), str(), call, false);
        legs.set(l, str("trunk"), dec(trunk), false, false);
        legs.set(l, str("prio"), str(prio), false, false);
        legs.set(l, str("number"), str("9785550100"), false, false);
        return l;
    };
    set("state", "connected");
    set("i3", "9785550100 9785550200");
    int l = failed_leg(carrier, "10");
    extcall(call, 0).on_failure(503, str("Service Unavailable"), str("77"));
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0]["URI"].find("gw2.example"), std::string::npos) << "the next trunk first";
    // Failover retries the same number, so i3 must not be shortened yet; otherwise an alternative
    // would be lost for each trunk tried.
    EXPECT_EQ(col(call, "i3"), "9785550100 9785550200");
    legs.delete_row(l);
    for (int r : legs.select(str("ref"), dec(call), 100, 0, false))
        if (r != primary) legs.delete_row(r);

    // Entry 20 is the last in the plan, so no trunk is left for this number. The first number is
    // dropped from i3 and the second is dialled.
    l = failed_leg(second, "20");
    extcall(call, 0).on_failure(503, str("Service Unavailable"), str("77"));
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
    EXPECT_EQ(col(call, "i3"), "9785550200") << "then the alternative";
    legs.delete_row(l);
    for (int r : legs.select(str("ref"), dec(call), 100, 0, false))
        if (r != primary) legs.delete_row(r);

    // Nothing left: busy or error when answered, else the response's code.
    struct {
        const char* state;
        int code;
        const char* next;
        const char* ended;
    } ends[] = {{"connected", 486, "busy", ""},
                {"connected", 503, "error", ""},
                {"alerting", 480, "", "480"},
                {"connected", 408, "error", ""}};
    // The first pass uses up the one number left in i3, so none of these cases has anything more
    // to dial. An answered caller hears a tone, "busy" for 486 and "error" for the rest, while an
    // unanswered one receives the code itself.
    for (auto& e : ends) {
        SCOPED_TRACE(e.code);
        set("state", e.state);
        set("is", "noise");
        l = failed_leg(second, "20");
        // An attempt that gets no response arrives as a time-out and not as a failure, and must
        // end the same way as a refused one.
        if (e.code == 408) extcall(call, 0).on_timeout(str("request-timeout"), str(), l);
        else extcall(call, 0).on_failure(e.code, str("Reason"), str("77"));
        auto s = caller_states(sent());
        if (*e.next) {
            EXPECT_EQ(col(call, "is"), e.next);
        }
        if (*e.ended) {
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(s.back()["StateCode"], e.ended);
            legs.set(primary, str("state"), str(), false, false);
        }
        legs.delete_row(l);
    }
}

TEST_F(extcall_test, hang_up_rules) {
    int out = leg_create(false, str("31"), str("o@h"), str(), str(), call, false);
    // The call survives in a single case: the far side hangs up a connected call while the
    // caller's leg has both an extension and a trunk. Taking away either of them, or the connected
    // state, ends it, as does the caller hanging up.
    struct {
        bool primary_side;
        const char* state;
        const char* ext;
        const char* trunk;
        bool ended;
    } cases[] = {
        {true, "connected", "201", "3", true},  {false, "connected", "201", "3", false},
        {false, "connected", "", "3", true},    {false, "connected", "201", "", true},
        {false, "noise", "201", "3", true},
    };
    for (auto& c : cases) {
        set("is", c.state);
        legs.set(primary, str("ext"), str(c.ext), false, false);
        legs.set(primary, str("trunk"), str(c.trunk), false, false);
        legs.set(primary, str("state"), str(), false, false);
        legs.set(out, str("state"), str(), false, false);
        extcall(call, 0).on_hangup(c.primary_side);
        bool ended = leg_col(primary, "state") == "terminated";
        EXPECT_EQ(ended, c.ended) << c.primary_side << c.state << c.ext << c.trunk;
        // The surviving caller is put into "busy". When its prompt ends, such a leg is asked for
        // another number, as the end-of-playback test shows.
        if (!c.ended) {
            EXPECT_EQ(col(call, "is"), "busy");
        }
        sent();
    }
}

// The hang-up timer ends both legs and records "disconnected". A reason the dialogue does not know
// is logged and leaves the state alone.
TEST_F(extcall_test, timeouts) {
    int out = leg_create(false, str("31"), str("o@h"), str(), str(), call, false);
    {
        facility_log app(LOG_APP, 5);
        set("is", "connected");
        extcall(call, 0).on_timeout(str("hang-up"), str(), primary);
        EXPECT_EQ(app.count("Trunk: Disconnect timeout"), 1);
        EXPECT_EQ(leg_col(primary, "state"), "terminated");
        EXPECT_EQ(leg_col(out, "state"), "terminated");
        EXPECT_EQ(col(call, "is"), "disconnected");
    }
    {
        facility_log app(LOG_APP, 0);
        set("is", "num");
        extcall(call, 0).on_timeout(str("whatever"), str(), primary);
        EXPECT_EQ(app.count("Hangup reason: whatever"), 1);
        EXPECT_EQ(col(call, "is"), "num");
    }
}

TEST_F(extcall_test, end_of_playback_by_state) {
    entry("10", dec(carrier), "*");
    // States that wait for input repeat their prompt. One-time variants fall back to the plain
    // one, as "wrong_pin" does to "enter_pin". "wait" goes on to dial the number in i3. "busy" and
    // "error" end the call unless the leg has an extension and a trunk, in which case the caller
    // may dial again.
    struct {
        const char* state;
        const char* next;  // "=" same state played again, "486" the call ended
        const char* ext;
    } cases[] = {
        {"notallowed", "=", ""}, {"enter_extension", "=", ""}, {"enter_pin", "=", ""}, {"ap", "=", ""},
        {"ac", "=", ""},         {"num", "=", ""},             {"id_not_exist", "=", ""}, {"permission", "=", ""},
        {"empty", "=", ""},      {"cb1", "=", ""},             {"numw", "num", ""},   {"wrong_pin", "enter_pin", ""},
        {"wap", "ap", ""},       {"wac", "ac", ""},            {"wait", "noise", ""}, {"disconnected", "486", ""},
        {"busy", "486", ""},     {"error", "486", ""},         {"busy", "num", "201"}, {"error", "num", "201"},
        {"connected", "connected", ""}, {"noise", "noise", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.ext);
        legs.set(primary, str("state"), str(), false, false);
        legs.set(primary, str("ext"), str(c.ext), false, false);
        legs.set(primary, str("trunk"), str(*c.ext ? "3" : ""), false, false);
        set("is", c.state);
        set("if", "");
        set("i3", "9785550100");
        set("i6", "1");
        // Column "if" was emptied just before, so this counts as the end of the whole prompt and
        // not of one file in it.
        extcall(call, 0).on_eof();
        auto s = caller_states(sent());
        std::string next = c.next;
        if (next == "486") {
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(s.back()["StateCode"], "486");
            continue;
        }
        EXPECT_EQ(col(call, "is"), next == "=" ? c.state : next);
        for (int r : legs.select(str("ref"), dec(call), 100, 0, false))
            if (r != primary) legs.delete_row(r);
    }
    // A queue not yet empty plays its next entry and keeps the state.
    set("is", "numw");
    set("if", "space20");
    // With an entry still queued, the same event only moves the queue forward. Without this
    // distinction "numw" would turn into "num" after its first file.
    extcall(call, 0).on_eof();
    auto s = caller_states(sent());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["PlayFile"], file_of("space20"));
    EXPECT_EQ(col(call, "is"), "numw");
}

// The steps share one call and build on each other: the card and the cell-phone row stay in place
// for those that follow, so their order cannot be changed freely.
TEST_F(extcall_test, start_with_and_without_a_number) {
    entry("10", dec(carrier), "*");
    // Dialled out at once, the call object idle.
    extcall(call, 0).start(str("9785550100"));
    EXPECT_EQ(col(call, "state"), "idle");
    EXPECT_EQ(col(call, "is"), "noise");
    EXPECT_EQ(col(call, "i1"), "201");
    sent();
    for (int r : legs.select(str("ref"), dec(call), 100, 0, false))
        if (r != primary) legs.delete_row(r);
    // A plan entry asking for the PIN.
    dial_plan_entry.set(entry("5", dec(carrier), "555*"), str("cmc"), str("p"), false, false);
    extcall(call, 0).start(str("5551212"));
    EXPECT_EQ(col(call, "is"), "ap");
    EXPECT_EQ(col(call, "i2"), "1234");
    auto s = caller_states(sent());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["StateCode"], "183");
    // A calling card: answered, asks for the extension.
    add_card();
    extcall(call, 0).start(str());
    EXPECT_EQ(col(call, "state"), "connected");
    EXPECT_EQ(col(call, "is"), "enter_extension");
    // A caller whose cell phone belongs to an account: straight to its PIN,
    // or to the number when the domain trusts caller IDs.
    int cell = cells.create_row(false);
    // The stored number has +1 in front while the From address has ten digits only, so the lookup
    // has to bring both to the same form.
    cells.set(cell, str("number"), str("+19785551234"), false, false);
    cells.set(cell, str("user"), dec(a202), false, false);
    set("from", "<sip:9785551234@pbx.example>");
    extcall(call, 0).start(str());
    EXPECT_EQ(col(call, "is"), "enter_pin");
    EXPECT_EQ(col(call, "i1"), "202");
    EXPECT_EQ(col(call, "i2"), "4321");
    domains.set(d, str("trust_callerid"), str("true"), false, false);
    // A trusted caller ID takes the place of the PIN, so the dialogue goes directly to the number.
    extcall(call, 0).start(str());
    EXPECT_EQ(col(call, "is"), "numw");
    // An extension leg is asked for its extension all the same.
    legs.set(primary, str("ext"), dec(a203), false, false);
    set("i1", "");
    // The cell row and the trust setting still apply, yet for a leg that carries an extension the
    // caller ID is not used. That i1 stays empty shows no account was picked.
    extcall(call, 0).start(str());
    EXPECT_EQ(col(call, "is"), "enter_extension");
    EXPECT_EQ(col(call, "i1"), "");
}

// Wrong attempts are counted in i4 across states, so moving between "enter_pin" and "wrong_pin"
// does not start the count again.
TEST_F(extcall_test, five_wrong_pins_end_the_call) {
    for (const char* state : {"enter_pin", "ap"}) {
        SCOPED_TRACE(state);
        facility_log app(LOG_APP, 4);
        set("i4", "");
        set("i2", "1234");
        set("is", state);
        legs.set(primary, str("state"), str(), false, false);
        // Each round types 1111 against 1234 and is judged at the fourth digit. Four failures must
        // leave the call up.
        for (int attempt = 1; attempt <= 4; attempt++) {
            for (const char* k : {"1", "1", "1", "1"}) extcall(call, 0).on_dtmf(str(k));
            EXPECT_EQ(col(call, "i4"), std::to_string(attempt));
            EXPECT_NE(leg_col(primary, "state"), "terminated");
        }
        sent();
        // Pound with no digits is the fifth wrong entry. It ends the call with 486, so an empty
        // entry cannot be used to get around the count.
        extcall(call, 0).on_dtmf(str("#"));
        EXPECT_EQ(app.count("Extcall: Too many wrong PIN entries"), 1);
        auto s = caller_states(sent());
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back()["StateCode"], "486");
        EXPECT_EQ(s.back()["StateReason"], "Busy Here");
    }
}

// Entry length is limited in every collecting state. The PIN is made 65 characters long so that 64
// sevens never reach its length and no comparison interferes with the count.
TEST_F(extcall_test, an_entry_holds_at_most_64_keys) {
    for (const char* state : {"num", "enter_pin", "connected", "cb2"}) {
        SCOPED_TRACE(state);
        set("is", state);
        set("i2", std::string(65, 'x'));
        set("i6", "");
        // Of 100 keys the first 64 are kept and the other 36 dropped, without a change of state or
        // an error.
        for (int i = 0; i < 100; i++) extcall(call, 0).on_dtmf(str("7"));
        EXPECT_EQ(col(call, "i6"), std::string(64, '7'));
        EXPECT_EQ(col(call, "is"), state);
    }
    // A full entry still ends with "#".
    entry("10", dec(carrier), "*");
    set("is", "num");
    set("i6", std::string(64, '7'));
    // The limit applies to digits and must not swallow the closing key, or a full entry could
    // never be dialled.
    extcall(call, 0).on_dtmf(str("#"));
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
}

// A key can arrive after its call is gone. Neither a row just deleted nor one that was never there
// may be created by the handler's write-back.
TEST_F(extcall_test, keys_for_a_removed_call_object_change_nothing) {
    cobjs.delete_row(call);
    extcall(call, 0).on_dtmf(str("5"));
    extcall(999, 0).on_dtmf(str("5"));
    EXPECT_FALSE(cobjs.has_row(call));
    EXPECT_FALSE(cobjs.has_row(999));
}

// Both requests can be made from outside the key handling. ask_number answers an idle call, so its
// prompt goes out with 200 and not 183; ask_pin also loads the account's PIN into i2 for the
// comparison.
TEST_F(extcall_test, ask_number_and_ask_pin_answer_the_caller) {
    set("state", "idle");
    extcall(call, 0).ask_number();
    EXPECT_EQ(col(call, "state"), "connected");
    EXPECT_EQ(col(call, "is"), "numw");
    auto out = sent();
    EXPECT_EQ(commands(out, "ClearDialogTimeout").size(), 1u);
    EXPECT_EQ(caller_states(out).at(0)["StateCode"], "200");
    extcall(call, 0).ask_pin();
    EXPECT_EQ(col(call, "is"), "enter_pin");
    EXPECT_EQ(col(call, "i2"), "1234");
    // Hold is refused while the dialogue is still asking for input and accepted once the call is
    // connected.
    EXPECT_TRUE(extcall(call, 0).on_hold(true) == false);
    set("is", "connected");
    EXPECT_TRUE(extcall(call, 0).on_hold(true));
}

TEST_F(extcall_test, blank_number_column_loads_as_empty) {
    set("i3", "     ");
    set("is", "num");
    set("i6", "5");
    // The key gives the handler a change to save, and the number column is written along with it.
    // The five blanks must come back as an empty text and not as alternatives.
    extcall(call, 0).on_dtmf(str("5"));
    EXPECT_EQ(col(call, "i6"), "55");
    EXPECT_EQ(col(call, "i3"), "") << "blanks alone hold no number";
}

}  // namespace
