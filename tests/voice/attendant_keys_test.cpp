// The auto attendant's key dialogue: keys by state, the cell-phone menu,
// the callback offer, the anonymous caller's intercept, service codes, and
// keys that are no keys.
#include <gtest/gtest.h>
#include <string.h>

#include "attendant_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "voice/attendant_keys.h"
#include "voice/scheduled_calls.h"

namespace {

using namespace attendant_fixture;

// Runs single keys through the dialogue and reads the result from the call object's columns and
// the commands sent. The accounts and the three settings made in SetUp are the base of the
// expected values in the tests, so changing one of them changes many table rows.
class attendant_keys_test : public attendant_test_base {
protected:
    void SetUp() override {
        attendant_test_base::SetUp();
        aa = make_auto_attendant();
        row = record_of(aa);
        set("completion", "3");
        set("name_trigger", "9");
        set("hangup", "60");
        // Bob is 262 and Amy 269 on the keypad. They share the first two keys, so "2" and "26"
        // stay ambiguous and the third key decides.
        bob = add_account(d, "301");
        amy = add_account(d, "302");
        set_ext(bob, "first_name", "Bob");
        set_ext(amy, "first_name", "Amy");
        // The callback test expects exactly one scheduled entry, so nothing may be left from an
        // earlier test.
        scheduled_calls.clear();
    }
    void set(const char* column, const char* value) { attendants.set(row, str(column), str(value), false, false); }
    // Each key gets a run of its own. What one key leaves for the next is carried by the call
    // object's columns, which is why tests can prepare a situation by writing those columns and
    // then press a key.
    void key(const char* k) {
        run([&](attendant& a) { a.on_dtmf(str(k)); });
    }
    // The IVR columns as the dialogue left them.
    std::string dialled() { return col(call, "i1").substr(col(call, "i1").find(' ') + 1); }
    // i4 serves two dialogues: the keys of a name search, such as "26", and the service code typed
    // so far, such as "*#".
    std::string name_digits() { return col(call, "i4"); }
    // The "press" timer commands: "3000 #" armed, "-" cancelled, "" none.
    static std::string press(const std::vector<std::string>& out) {
        // The last command for the timer wins, so a timer cancelled and then armed again reads as
        // armed. The text after the time is the key that the timer delivers when it runs out.
        std::string last;
        for (auto& t : commands(out, "SetDialogTimeout"))
            if (t["Arg1"] == "press") last = t["Expires"].empty() ? "-" : t["Expires"] + " " + t["Arg2"];
        return last;
    }
    int aa = 0, row = 0, bob = 0, amy = 0;
};

TEST_F(attendant_keys_test, keys_by_state) {
    // Candidates are kept as account ids separated by a space, Bob before Amy. The key "2" in
    // select_name therefore means Amy, extension 302.
    std::string both = std::to_string(bob) + " " + std::to_string(amy);
    // With "20" dialled, "3" makes 203, which has the fixed length of three and names an account,
    // so say_name follows and the press timer is cancelled. With "26" searched, "2" makes 262,
    // which leaves only Bob and puts his number 301 into the dialled text. An incomplete entry
    // such as "2" arms the timer for three seconds instead.
    struct {
        const char* state;
        const char* dialled;
        const char* names;       // name_digits before
        const char* candidates;  // "both" for Bob and Amy
        const char* key;
        const char* to;
        const char* dialled_after;
        const char* names_after;
        const char* press;
    } cases[] = {
        // The menu; a key interrupts the greeting.
        {"welcome", "", "", "", "2", "wait_digits", "2", "", "3000 #"},
        {"ask_extension", "", "", "", "9", "search_name", "9", "", "-"},
        {"ask_extension", "7", "", "", "*", "ask_extension", "", "*", "-"},
        {"ask_extension", "", "*", "", "#", "special", "", "*#", "-"},
        {"busy", "", "", "", "#", "ask_extension", "", "#", "-"},
        {"not_existing", "", "", "", "2", "wait_digits", "2", "", "3000 #"},
        // Extension digits.
        {"wait_digits", "20", "", "", "3", "say_name", "203", "", "-"},
        {"wait_digits", "20", "", "", "#", "not_existing", "20", "", "-"},
        {"wait_digits", "20", "", "", "*", "ask_extension", "", "", "-"},
        {"wait_digits", "20", "", "", "A", "wait_digits", "20", "", "3000 #"},
        // Name search and choice.
        {"search_name", "", "", "", "2", "search_name", "", "2", "3000 #"},
        {"search_name", "", "26", "", "2", "say_name", "301", "262", "-"},
        {"search_name", "", "", "", "5", "name_not_existing", "", "", "-"},
        {"name_not_existing", "", "55", "", "2", "name_not_existing", "", "2", "-"},
        {"search_name", "", "26", "", "*", "search_name", "", "", "-"},
        {"search_name", "", "", "", "*", "ask_extension", "", "", "-"},
        {"search_name", "", "2", "", "#", "select_name", "", "2", "-"},
        {"search_name", "", "", "", "#", "search_name", "", "", "-"},
        {"select_name", "", "", "both", "2", "say_name", "302", "", "-"},
        {"select_name", "", "", "both", "3", "select_name", "", "", "-"},
        {"select_name", "", "", "both", "0", "ask_extension", "", "", "-"},
        {"select_name", "", "", "both", "#", "ask_extension", "", "", "-"},
        // Ringing: only "*" does something.
        {"ringing", "202", "", "", "5", "ringing", "202", "", ""},
        {"noise", "202", "", "", "*", "ask_extension", "", "", "-"},
        {"redirecting", "202", "", "", "*", "ask_extension", "", "", "-"},
        // Other states.
        {"special", "", "*#", "", "1", "special", "", "*#1", "-"},
        {"ask2", "", "", "", "5", "ask2", "", "", "-"},
        {"ask_cb", "202", "", "", "*", "ask_extension", "", "", "-"},
        {"ask_cb2", "202", "", "", "7", "ask_cb2", "202", "", "-"},
        {"connected", "", "", "", "5", "connected", "", "", "-"},
    };
    // One call object serves all the rows, so state, dialled text, name keys and candidates are
    // all written before each key. A column left from the row before would change what the key
    // means.
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " key " + c.key);
        set_state_column(c.state);
        // i1 holds the target account and the dialled text with a space between them. The 0 stands
        // for no target found yet.
        cobjs.set(call, str("i1"), str::format("0 %S", c.dialled), false, false);
        cobjs.set(call, str("i4"), str(c.names), false, false);
        cobjs.set(call, str("i6"), !strcmp(c.candidates, "both") ? str(both.c_str()) : str(c.candidates), false, false);
        // Reading the sent commands also empties the list. This call drops what the preparation
        // produced, so that the next one returns the effects of the key alone.
        sent();
        key(c.key);
        EXPECT_EQ(state(), c.to);
        EXPECT_EQ(dialled(), c.dialled_after);
        EXPECT_EQ(name_digits(), c.names_after);
        // Kept in a variable because a second read would find nothing, and both timer checks need
        // the same commands.
        auto out = sent();
        // The hang-up timer runs again from every key.
        EXPECT_EQ(armed(out)["timeout"], "60000");
        // "-" and "" differ here: "5" while ringing must not touch the press timer at all, whereas
        // most other keys cancel it explicitly.
        EXPECT_EQ(press(out), c.press);
        // Holds for the row where "#" ends the search after "2". Both people match, and their ids
        // must be stored for the choice that follows.
        if (!strcmp(c.to, "select_name") && !strcmp(c.key, "#")) {
            EXPECT_EQ(col(call, "i6"), both);
        }
    }
}

TEST_F(attendant_keys_test, service_code_entry_survives_the_menu) {
    // "*" leaves the menu and enters it again; "#" then completes "*#".
    set_state_column("welcome");
    // The "*" has to be kept in i4 although the menu is entered again, or the "#" after it would
    // have nothing to complete.
    key("*");
    EXPECT_EQ(state(), "ask_extension");
    key("#");
    EXPECT_EQ(state(), "special");
    // With "*" an ordinary key, a menu entry "*" is routed and "*#" still
    // opens the entry where "*" is no menu key.
    set("special_key", "false");
    set("input_3", "*");
    set("code_3", "203");
    set_state_column("ask_extension");
    // i4 still holds "*#" from the first half. It is emptied so that the next "*" starts from a
    // clean menu.
    cobjs.set(call, str("i4"), str(), false, false);
    key("*");
    // The row is checked first because routing may have ended the call object. ia names the
    // account the call was sent to, here the one with number 203.
    EXPECT_EQ(cobjs.has_row(call) ? col(call, "ia") : "", std::to_string(a203));
}

TEST_F(attendant_keys_test, star_key_without_menu_entry_when_special_key_false) {
    set("special_key", "false");
    set_state_column("ask_extension");
    // With no menu entry for "*", the key is kept as the possible start of a service code, just as
    // it is with the default special_key.
    key("*");
    EXPECT_EQ(state(), "ask_extension");
    EXPECT_EQ(name_digits(), "*");
    key("#");
    EXPECT_EQ(state(), "special");
}

TEST_F(attendant_keys_test, ringing_star_drops_rung_legs_on_auto_attendant_calls_only) {
    for (bool auto_attendant : {true, false}) {
        SCOPED_TRACE(auto_attendant);
        // Account 0 makes the call object an attendant dialogue without an auto attendant. The
        // first round uses the call as SetUp left it, so the true case has to come first.
        if (!auto_attendant) cobj_set_ivr(call, 0, str("attendant"));
        set_state_column("ringing");
        // The leg of the first round stays in the table, so the second needs a Call-ID of its own.
        int rung = add_called_leg(auto_attendant ? "rung-1" : "rung-2", a202);
        sent();
        key("*");
        auto out = sent();
        EXPECT_EQ(state(), auto_attendant ? "ask_extension" : "ringing");
        // Both comparisons are between two truth values: the rung leg ends and the timers are
        // cleared exactly when an auto attendant owns the call. Otherwise "*" leaves the ringing
        // as it is.
        EXPECT_EQ(leg_col(rung, "state") == "terminated", auto_attendant);
        EXPECT_EQ(commands(out, "ClearDialogTimeout").empty(), !auto_attendant);
    }
}

TEST_F(attendant_keys_test, other_keys_while_ringing_keep_the_ring_timers) {
    set_state_column("ringing");
    sent();
    key("5");
    auto out = sent();
    // A ClearDialogTimeout would also stop the timers that limit the ringing. The key may only
    // restart the hang-up timer, 60 seconds given in milliseconds.
    EXPECT_TRUE(commands(out, "ClearDialogTimeout").empty());
    EXPECT_EQ(armed(out)["timeout"], "60000");
}

TEST_F(attendant_keys_test, three_seconds_without_a_key_confirm) {
    set_state_column("wait_digits");
    cobjs.set(call, str("i1"), str("0 20"), false, false);
    // The arguments are those the press timer was armed with: its name and the key to deliver.
    // "20" is then confirmed as if "#" had been pressed, and as no account has that number the
    // result is not_existing.
    run([&](attendant& a) { a.on_timeout(str("press"), str("#")); });
    EXPECT_EQ(state(), "not_existing");
    set_state_column("search_name");
    // "2" fits both Bob and Amy, so the confirmation leads to the choice between them.
    cobjs.set(call, str("i4"), str("2"), false, false);
    run([&](attendant& a) { a.on_timeout(str("press"), str("#")); });
    EXPECT_EQ(state(), "select_name");
}

TEST_F(attendant_keys_test, keys_that_are_no_keys) {
    facility_log log(LOG_APP, 0);
    // The length is given explicitly because a plain "\0" literal would end at once and repeat the
    // empty case above all others.
    std::string nul("\0", 1);
    struct {
        std::string key;
        const char* line;
    } cases[] = {
        {"", "Attendant: Received unknown DTMF "},
        {"12", "Attendant: Received unknown DTMF 12"},
        {nul, "Attendant: Received unknown DTMF \\x00"},
        {"\n", "Attendant: Received unknown DTMF \\x0a"},
        {"x", "Attendant: Received unknown DTMF x"},
    };
    for (const char* s : {"ask_extension", "wait_digits", "special", "ask4"}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(s) + " " + c.line);
            set_state_column(s);
            // Both columns are filled before each key, so a rejected key that appended to or
            // cleared either one would show.
            cobjs.set(call, str("i1"), str("0 20"), false, false);
            cobjs.set(call, str("i4"), str("*#"), false, false);
            sent();
            // The log lasts for the whole test and the same text returns in each of the four
            // states, so only the increase by one is meaningful.
            int before = log.count(c.line);
            run([&](attendant& a) { a.on_dtmf(B(c.key)); });
            EXPECT_EQ(log.count(c.line), before + 1);
            EXPECT_EQ(state(), s);
            EXPECT_EQ(col(call, "i1"), "0 20");
            EXPECT_EQ(name_digits(), "*#");
            // A rejected key sends nothing, not even the restart of the hang-up timer that
            // accepted keys cause.
            EXPECT_TRUE(sent().empty());
        }
    }
    // The fax key is a digit to the menu: no such account here.
    set_state_column("ask_extension");
    set("completion", "");
    // Completion is now automatic. No number begins with F, so the single key is already complete
    // and without a target; with the fixed length of three it would wait for more keys.
    key("F");
    EXPECT_EQ(state(), "not_existing");
    // A key beyond two candidates does nothing.
    set_state_column("select_name");
    cobjs.set(call, str("i6"), str::format("%d %d", bob, amy), false, false);
    key("9");
    EXPECT_EQ(state(), "select_name");
}

TEST_F(attendant_keys_test, keys_are_bounded) {
    set("completion", "pound");
    // With "pound" no digit completes the number, so the text can grow until the limit stops it.
    // The fixed length of three would decide long before that.
    set_state_column("ask_extension");
    facility_log log(LOG_APP, 5);
    // The first 64 keys are kept and the other 236 are dropped one by one.
    for (int i = 0; i < 300; i++) key("5");
    EXPECT_EQ(state(), "wait_digits");
    EXPECT_EQ(dialled(), std::string(attendant_max_keys, '5'));
    // One line per dropped key (repeats are filed as one line with a count).
    EXPECT_GE(count_containing(log, "More than 64 keys for call object"), 1);
    // "#" is no part of the number, so it still works when the text is full. Otherwise a caller at
    // the limit could not finish.
    key("#");
    EXPECT_EQ(state(), "not_existing");
    // The name search and the service code are bounded alike (two names
    // that no number of keys tells apart keep the search going).
    set_ext(bob, "first_name", (std::string(100, 't') + "a").c_str());
    // The names differ only in their 101st letter, a on key 2 and d on key 3. That lies beyond the
    // limit, so both remain candidates throughout.
    set_ext(amy, "first_name", (std::string(100, 't') + "d").c_str());
    set_state_column("search_name");
    cobjs.set(call, str("i4"), str(), false, false);
    for (int i = 0; i < 100; i++) key("8");
    EXPECT_EQ(name_digits().size(), (size_t)attendant_max_keys);
    set_state_column("special");
    cobjs.set(call, str("i4"), str("*#"), false, false);
    // The "*#" counts towards the limit, so 62 of these keys fit and the rest are dropped.
    for (int i = 0; i < 100; i++) key("1");
    EXPECT_EQ(name_digits().size(), (size_t)attendant_max_keys);
    EXPECT_EQ(state(), "special");
}

TEST_F(attendant_keys_test, cell_phone_menu) {
    // The choices are numbered without gaps, so a key's meaning depends on what is on offer. With
    // a mailbox and no card, "2" is the mailbox and "3" the menu. A calling card puts the callback
    // on "2" and moves them to "3" and "4". Without a mailbox "2" is the balance if there is
    // credit, otherwise the menu. Keys beyond the last choice leave the state alone.
    struct {
        bool card;
        bool mailbox;
        const char* credit;
        const char* key;
        const char* outcome;  // type of the call object, or its state
    } cases[] = {
        {false, true, "", "1", "extcall enter_pin"},
        {false, true, "", "2", "mailbox"},
        {false, true, "", "3", "attendant welcome"},
        {false, true, "", "4", "attendant cell_calling"},
        {false, false, "", "2", "attendant welcome"},
        {false, false, "5.00", "2", "attendant read_balance"},
        {false, false, "", "3", "attendant cell_calling"},
        {true, true, "", "2", "callback"},
        {true, true, "", "3", "mailbox"},
        {true, true, "", "4", "attendant welcome"},
        {true, true, "", "*", "attendant cell_calling"},
    };
    int card = 0;
    // The caller is an outside cell phone.
    cobjs.set(call, str("from"), str("<sip:9785550123@pbx.example>;tag=c"), false, false);
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.card ? "card " : "") + (c.mailbox ? "mailbox " : "") + c.credit + " key " + c.key);
        // The card is created once and stays for the rest of the test, so the rows without a card
        // have to come before those with one.
        if (c.card && !card) card = add_account(d, "900", "callingcards");
        // An earlier row may have turned the call object into an outside call or a mailbox, so it
        // is made an attendant again. The state of the primary leg is cleared for the same reason.
        cobj_set_ivr(call, aa, str("attendant"));
        legs.set(primary, str("state"), str(), false, false);
        set_state_column("cell_calling");
        set_target(a202);
        // An empty mb_enable leaves the mailbox on; only "false" switches it off.
        set_ext(a202, "mb_enable", c.mailbox ? "" : "false");
        users.set(a202, str("credit"), str(c.credit), false, false);
        scheduled_calls.clear();
        sent();
        key(c.key);
        auto out = sent();
        if (!strcmp(c.outcome, "callback")) {
            // Checked with ASSERT because the next line dereferences begin(), which an empty
            // container does not allow.
            ASSERT_EQ(scheduled_calls.size(), 1u);
            auto& [due, entry] = *scheduled_calls.begin();
            timestamp now = timestamp::now();
            // The callback is due ten seconds after the key. The clock is read later than that, so
            // the distance can only have shrunk; the lower limit allows one second for a slow run.
            EXPECT_GE(due.ms(), now.ms() + 9000);
            EXPECT_LE(due.ms(), now.ms() + 10000);
            EXPECT_EQ(entry.account, a202);
            EXPECT_EQ(S(entry.purpose), "callback");
            EXPECT_EQ(S(entry.number), "+19785550123");
            // The entry carries the account id of the calling card along.
            EXPECT_EQ(S(entry.extra), std::to_string(card));
            EXPECT_EQ(ended(out), "486 Busy Here");
            // The caller has been ended with a busy answer, so the checks on type and state below
            // do not apply to this row.
            continue;
        }
        EXPECT_TRUE(scheduled_calls.empty());
        std::string type = col(call, "type");
        // A mailbox is compared by type alone; an attendant or an outside call also has to be in
        // the right state.
        EXPECT_EQ(type == "attendant" ? type + " " + state() : type == "extcall" ? type + " " + state() : type,
                  c.outcome);
        if (type != "attendant") {
            // Whatever takes over the call is told which extension the cell phone stands for.
            EXPECT_EQ(col(call, "iu"), std::to_string(a202));
        }
    }
}

TEST_F(attendant_keys_test, cell_phone_outside_call_as_the_extension) {
    struct {
        const char* trust;
        const char* disa_cid;
        const char* state;
        bool as_extension;
    } cases[] = {
        {"true", "", "numw", true},
        {"", "", "enter_pin", true},
        {"", "false", "enter_pin", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.trust) + "/" + c.disa_cid);
        domains.set(d, str("trust_callerid"), str(c.trust), false, false);
        domains.set(d, str("disa_cid"), str(c.disa_cid), false, false);
        cobj_set_ivr(call, aa, str("attendant"));
        // The row before may have left the extension in the leg, and the last row expects it
        // empty.
        legs.set(primary, str("ext"), str(), false, false);
        set_state_column("cell_calling");
        set_target(a202);
        key("1");
        EXPECT_EQ(col(call, "type"), "extcall");
        // A trusted caller ID goes straight to numw; otherwise enter_pin comes first. disa_cid
        // "false" does not change the PIN step, but the leg is then not marked as the extension's.
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(leg_col(primary, "ext"), c.as_extension ? std::to_string(a202) : "");
    }
}

TEST_F(attendant_keys_test, callback_offer) {
    caller_is_extension(a201);
    struct {
        const char* state;
        bool target_has_leg;
        const char* key;
        const char* to;
        const char* active;  // of the new row, or null for none
    } cases[] = {
        {"ask_cb", false, "1", "callback_active", "true"},
        {"ask_cb2", true, "1", "callback_active", "false"},
        {"ask_cb", false, "2", "mailbox", nullptr},
        {"ask_cb", false, "3", "ask_cb", nullptr},
        {"ask_cb2", false, "*", "ask_extension", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.key);
        autocallback.clear();
        cobj_set_ivr(call, aa, str("attendant"));
        set_state_column(c.state);
        set_target(a202, "202");
        int other = c.target_has_leg ? add_called_leg("elsewhere", a202) : 0;
        // The leg is assigned to a different call object, so it means that the target is busy
        // elsewhere and not that this call is ringing it. The new row then starts with active
        // "false".
        if (other) legs.set(other, str("ref"), str("999"), false, false);
        key(c.key);
        // Once the mailbox has taken over, the state column is no longer the attendant's, so the
        // type is compared instead.
        EXPECT_EQ(col(call, "type") == "mailbox" ? std::string("mailbox") : state(), c.to);
        if (!c.active) {
            EXPECT_EQ(autocallback.row_count(), 0);
        } else {
            ASSERT_EQ(autocallback.row_count(), 1);
            int r = autocallback.first_row_id();
            EXPECT_EQ(S(autocallback.get(r, str("tuser"))), std::to_string(a202));
            EXPECT_EQ(S(autocallback.get(r, str("fuser"))), std::to_string(a201));
            EXPECT_EQ(S(autocallback.get(r, str("number"))), "201");
            EXPECT_EQ(S(autocallback.get(r, str("active"))), c.active);
            // The row is stamped with the time of the key; two seconds are allowed for the test
            // itself.
            timestamp ts = timestamp::from_text(autocallback.get(r, str("ts")));
            EXPECT_LE(timestamp::now().ms() - ts.ms(), 2000u);
        }
        // Left in place, the leg would make the target look busy in the rows that follow.
        if (other) legs.delete_row(other);
    }
    // An outside caller leaves its number in global form; without the
    // target's mailbox "2" does nothing.
    autocallback.clear();
    legs.set(primary, str("ext"), str(), false, false);
    cobjs.set(call, str("from"), str("<sip:9785550123@pbx.example>;tag=x"), false, false);
    set_state_column("ask_cb");
    key("1");
    ASSERT_EQ(autocallback.row_count(), 1);
    EXPECT_EQ(S(autocallback.get(autocallback.first_row_id(), str("number"))), "+19785550123");
    // No account stands behind an outside caller, so the callback row identifies it by number
    // only.
    EXPECT_EQ(S(autocallback.get(autocallback.first_row_id(), str("fuser"))), "");
    set_ext(a202, "mb_enable", "false");
    set_state_column("ask_cb");
    key("2");
    EXPECT_EQ(state(), "ask_cb");
}

TEST_F(attendant_keys_test, name_recorded_rings_the_intercept) {
    set_target(a202, "202");
    set_state_column("ask2");
    {
        facility_log log(LOG_APP, 5);
        // Only "#" ends the recording of the name; a digit leaves the state as it is.
        key("5");
        EXPECT_EQ(state(), "ask2");
        key("#");
        EXPECT_EQ(log.count("Attendant: Registration lost while anonymous call intercept"), 1);
        EXPECT_NE(state(), "ask3");
    }
    cobj_set_ivr(call, aa, str("attendant"));
    set_state_column("ask2");
    set_target(a202, "202");
    // The first half had no registration for the target and could not ring it. This contact gives
    // the intercept one phone to call, hence exactly one StartDialog below.
    add_registration(a202, "<sip:202@127.0.0.1:5070>", "reg-202");
    set_ext(a202, "mb_timeout", "7");
    sent();
    key("#");
    EXPECT_EQ(state(), "ask3");
    EXPECT_EQ(col(call, "state"), "alerting");
    auto out = sent();
    // mb_timeout is in seconds and the timer in milliseconds, so 7 becomes 7000.
    EXPECT_EQ(armed(out)["mailbox"], "7000");
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(press(out), "-");
}

TEST_F(attendant_keys_test, called_person_decides_on_the_anonymous_caller) {
    struct {
        const char* key;
        bool mailbox;
        const char* outcome;
    } cases[] = {
        {"1", true, "connected"},
        {"2", true, "mailbox"},
        {"2", false, "ask4"},
        {"3", false, "busy"},
        {"9", true, "ask4"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.mailbox ? " mailbox" : ""));
        cobj_set_ivr(call, aa, str("attendant"));
        legs.set(primary, str("state"), str(), false, false);
        set_state_column("ask4");
        set_target(a202, "202");
        set_ext(a202, "mb_enable", c.mailbox ? "" : "false");
        cobjs.set(call, str("i2"), str("recordings/anonymous1.wav"), false, false);
        // The Call-ID is built from the row, "callee-2m" with a mailbox and "callee-2" without, so
        // the two rows for "2" do not share one.
        std::string id = std::string("callee-") + c.key + (c.mailbox ? "m" : "");
        int answering = add_called_leg(id.c_str(), a202);
        // A second phone of the same extension rings as well. It shows that accepting on one phone
        // ends the other.
        int other = add_called_leg((id + "-other").c_str(), a202);
        sent();
        run([&](attendant& a) { a.on_callee_dtmf(B(id), str(c.key)); });
        auto out = sent();
        std::string type = col(call, "type");
        EXPECT_EQ(type == "mailbox" ? type : state(), c.outcome);
        bool deleted = !commands(out, "DeleteFile").empty();
        // The recorded name is needed until the called person has decided. Every outcome but
        // staying in ask4 therefore deletes the file.
        EXPECT_EQ(deleted, strcmp(c.outcome, "ask4") != 0);
        if (!strcmp(c.key, "1")) {
            EXPECT_EQ(leg_col(other, "state"), "terminated");
            EXPECT_NE(leg_col(answering, "state"), "terminated");
            bool ended_1487 = false;
            // Several legs may get a state command, so it is enough that one of them carries this
            // code.
            for (auto& s : commands(out, "SetDialogState")) ended_1487 |= s["StateCode"] == "1487";
            EXPECT_TRUE(ended_1487);
            EXPECT_EQ(commands(out, "ConnectCalls").size(), 1u);
            // The file is gone by now, so its name must not stay behind in the call object.
            EXPECT_EQ(col(call, "i2"), "");
        }
        // Both legs belong to the call that the next row uses again, where they would count as
        // further phones of the target.
        legs.delete_row(answering);
        legs.delete_row(other);
    }
    // A Call-ID of no leg of this call, or a key text of other length.
    facility_log log(LOG_APP, 0);
    set_state_column("ask4");
    run([&](attendant& a) { a.on_callee_dtmf(str("nobody"), str("1")); });
    int mine = add_called_leg("callee-x", a202);
    run([&](attendant& a) { a.on_callee_dtmf(str("callee-x"), str("11")); });
    EXPECT_EQ(log.count("Attendant: Received unknown DTMF 11"), 1);
    // Checked after both attempts: neither the unknown Call-ID nor the two-character key counts as
    // a decision.
    EXPECT_EQ(state(), "ask4");
    legs.delete_row(mine);
}

TEST_F(attendant_keys_test, service_codes) {
    set_setting(s_code_ipadr, str("*#1#"), false);
    set_setting(s_code_version, str("*#2#"), false);
    set_setting(s_code_restore, str("*#3#"), false);
    // "3#" completes the restore code, but the caller is no administrator. "4#" comes from one but
    // matches no code, and "1" is incomplete. All three stay in special.
    struct {
        const char* keys;  // after "*#"
        bool admin;
        const char* to;
    } cases[] = {
        {"1#", false, "say_ip"}, {"2#", false, "say_ver"}, {"3#", false, "special"},
        {"4#", true, "special"}, {"1", false, "special"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.keys);
        caller_is_extension(a201);
        set_ext(a201, "admin", c.admin ? "true" : "");
        set_state_column("special");
        // The entry starts after "*#", so the keys "1#" complete it to "*#1#", the code set for
        // the address.
        cobjs.set(call, str("i4"), str("*#"), false, false);
        for (const char* k = c.keys; *k; k++) key(std::string(1, *k).c_str());
        EXPECT_EQ(state(), c.to);
        if (!strcmp(c.to, "special")) {
            // Keys that trigger nothing are still kept, so the text shows all that was typed.
            EXPECT_EQ(name_digits(), std::string("*#") + c.keys);
        }
    }
}

// The restore code from an administrator restores the default
// configuration from the working directory (the test's own scratch one).
TEST_F(attendant_keys_test, restore_code_for_an_administrator) {
    set_setting(s_code_restore, str("*#3#"), false);
    // The name is shared by the whole program, so it is put back at the end for the tests that
    // follow.
    str saved_name = default_config_name;
    default_config_name = "default.xml";
    FILE* f = fopen("default.xml", "w");
    ASSERT_TRUE(f);
    fputs("<?xml version=\"1.0\"?>\r\n<Config><SetSetting name=\"sys_name\">restored</SetSetting></Config>", f);
    fclose(f);
    caller_is_extension(a201);
    set_state_column("special");
    // The code is one key short, so the "#" below completes it.
    cobjs.set(call, str("i4"), str("*#3"), false, false);
    key("#");
    // The refusal is tested before the permitted restore, since afterwards the setting would hold
    // "restored" in either case.
    EXPECT_NE(S(get_setting(s_sys_name)), "restored");
    EXPECT_EQ(state(), "special");
    set_ext(a201, "admin", "true");
    // The refused attempt left its "#" in i4, so the text is set back to one key short.
    cobjs.set(call, str("i4"), str("*#3"), false, false);
    key("#");
    EXPECT_EQ(S(get_setting(s_sys_name)), "restored");
    default_config_name = saved_name;
}

}  // namespace
