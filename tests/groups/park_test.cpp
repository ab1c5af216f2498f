// Park orbits: which held call is parked where, what the parked caller
// gets (answer, music, reminder), the reminder itself, the caller's keys,
// and finding a parked call to retrieve.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "groups/group_handlers.h"
#include "groups/parked_calls.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Parks a call that 201 holds and 202 waits in, then checks the rows and the commands that were
// sent. park_call turns the call itself into an orbit call: "iu" becomes the orbit, "ia" the
// parker and "leg" the party left waiting. The orbit handler is then given timers and keys by
// hand, in a new object for each event, so it has to work from those columns. reset_call undoes
// the parking when one test needs the same call again.
class park_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        o700 = add_account(d, "700", "orbits");
        o701 = add_account(d, "701", "orbits");
        // 201 holds its call with 202 (leg "6").
        legs.set(primary, str("ext"), dec(a201), false, false);
        legs.set(primary, str("state"), str("holding"), false, false);
        other = leg_create(false, str("6"), str("def@pbx"), cobjs.get(call, str("to")), cobjs.get(call, str("from")),
                           call, false);
        legs.set(other, str("ext"), dec(a202), false, false);
        cobjs.set(call, str("type"), str("attendant"), false, false);
        // The time of the hold. It decides which call is parked when an extension holds several.
        cobjs.set(call, str("hs"), str("1000.500"), false, false);
        sent();
    }
    // Gives the last code and reason sent to one dialog, or an empty text if there was none. State
    // commands without a code are passed over.
    static std::string ends_of(const std::vector<std::string>& out, const std::string& id) {
        std::string last;
        for (auto& s : commands(out, "SetDialogState"))
            if (s["CallID"] == id && !s["StateCode"].empty()) last = s["StateCode"] + " " + s["StateReason"];
        return last;
    }
    // Gives each reminder timer as dialog, milliseconds and second argument. When that argument is
    // empty the text ends in a blank, which the expected values have to include.
    static std::vector<std::string> reminders(const std::vector<std::string>& out) {
        std::vector<std::string> t;
        for (auto& s : commands(out, "SetDialogTimeout"))
            if (s["Arg1"] == "park_reminder") t.push_back(s["CallID"] + " " + s["Expires"] + " " + s["Arg2"]);
        return t;
    }
    void orbit_setting(int o, const char* column, const char* value) {
        orbits.set(record_of(o), str(column), str(value), false, false);
    }
    // Puts back the type, the orbit, the main leg and the hold state, without which the call could
    // not be found and parked again.
    void reset_call() {
        cobjs.set(call, str("type"), str("attendant"), false, false);
        cobjs.set(call, str("iu"), str(), false, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        legs.set(primary, str("state"), str("holding"), false, false);
        sent();
    }
    int o700 = 0, o701 = 0, other = 0;
};

TEST_F(park_test, named_orbit_takes_the_held_call) {
    facility_log log(LOG_APP, 8);
    EXPECT_EQ(park_call(a201, str("700")), o700);
    std::vector<std::string> out = sent();
    EXPECT_EQ(log.count("Parking call on orbit 700"), 1);
    EXPECT_EQ(col(call, "type"), "orbit");
    EXPECT_EQ(col(call, "iu"), S(dec(o700)));
    EXPECT_EQ(col(call, "ia"), S(dec(a201)));
    // The main leg moves from the parker to 202, because the parker's leg is ended and the call
    // has to live on with the other party.
    EXPECT_EQ(col(call, "leg"), S(dec(other)));
    EXPECT_EQ(col(call, "state"), "connected");
    // The parker's leg goes, the parked caller is answered and hears music.
    EXPECT_EQ(ends_of(out, "5"), "486 Busy Here");
    EXPECT_EQ(ends_of(out, "6"), "200 Ok");
    auto moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_EQ(moh[0]["CallID"], "6");
    EXPECT_EQ(moh[0]["MOHDestination"], "65536");
    EXPECT_EQ(moh[0]["MOHDelta"], "4");
    // An occupied orbit takes nothing.
    reset_call();
    // A bare call object is enough to occupy an orbit: its "iu" column alone counts, without a
    // type or a leg.
    int blocker = cobjs.create_row(false);
    cobjs.set(blocker, str("iu"), dec(o700), false, false);
    EXPECT_EQ(park_call(a201, str("700")), 0);
    EXPECT_EQ(col(call, "type"), "attendant");
}

TEST_F(park_test, refusals) {
    int hunt_group = add_account(d, "600", "hunts");
    (void)hunt_group;
    facility_log log(LOG_APP, 5);
    // The first three refusals write nothing to the log, which is checked before the logged ones
    // follow.
    EXPECT_EQ(park_call(a201, str("600")), 0);    // not an orbit
    EXPECT_EQ(park_call(a201, str("799")), 0);    // no account
    EXPECT_EQ(park_call(a201, str()), 0);         // no orbits setting
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(col(call, "type"), "attendant");
    // No held call.
    EXPECT_EQ(park_call(a203, str("700")), 0);
    EXPECT_EQ(log.count("Could not find call of user 203 that should be parked"), 1);
    // The blanks around the number are ignored, and the log line shows it without them.
    set_ext(a201, "orbits", " 701 ");
    int blocker = cobjs.create_row(false);
    cobjs.set(blocker, str("iu"), dec(o701), false, false);
    EXPECT_EQ(park_call(a201, str()), 0);
    EXPECT_EQ(log.count("The call of user 201 cannot be parked as there was no free orbit available in 701"), 1);
}

TEST_F(park_test, orbit_list_skips_the_occupied_one) {
    int blocker = cobjs.create_row(false);
    cobjs.set(blocker, str("iu"), dec(o700), false, false);
    // The list is tried in order: 700 is taken, so the call goes to 701.
    set_ext(a201, "orbits", "700 701");
    EXPECT_EQ(park_call(a201, str()), o701);
}

TEST_F(park_test, the_call_held_last_is_parked) {
    int second = cobjs.create_row(false);
    cobjs.set(second, str("domain"), dec(d), false, false);
    // Held later than the call from SetUp, 1000.700 against 1000.500, so this one has to be
    // chosen.
    cobjs.set(second, str("hs"), str("1000.700"), false, false);
    int mine = leg_create(false, str("8"), str("x8@pbx"), str("<sip:201@pbx.example>"), str("<sip:203@pbx.example>"),
                          second, false);
    // A leg counts as held by 201 only with both the extension and the holding state set.
    legs.set(mine, str("ext"), dec(a201), false, false);
    legs.set(mine, str("state"), str("holding"), false, false);
    int party = leg_create(false, str("9"), str("x9@pbx"), str("<sip:203@pbx.example>"), str("<sip:201@pbx.example>"),
                           second, false);
    EXPECT_EQ(find_call_to_park(a201), mine);
    EXPECT_EQ(park_call(a201, str("700")), o700);
    // The second call was parked with 203 waiting in it, and the first one is left as it was.
    EXPECT_EQ(S(cobjs.get(second, str("leg"))), S(dec(party)));
    EXPECT_EQ(col(call, "type"), "attendant");
    // A tie: the first leg wins.
    cobjs.set(call, str("hs"), str("1000.700"), false, false);
    cobjs.set(second, str("hs"), str("1000.700"), false, false);
    legs.set(mine, str("state"), str("holding"), false, false);
    EXPECT_EQ(find_call_to_park(a201), primary);
}

TEST_F(park_test, reminder_times) {
    // The orbit's own value comes first: "false" turns the reminder off even if the domain has 30,
    // and 45 beats 30. Only an empty value falls back to the domain, and none is set if both are
    // empty. "0", "true" and "-5" give 60 seconds, and a number too large is cut to 604800
    // seconds, which is seven days.
    struct row {
        const char* reminder;
        const char* domain_reminder;
        const char* expires;   // nullptr: none
    } rows[] = {{"false", "30", nullptr},  {"", "30", "30000"},   {"", "", nullptr},        {"0", "", "60000"},
                {"true", "", "60000"},     {"-5", "", "60000"},   {"45", "30", "45000"},
                {"99999999999999999999", "", "604800000"}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.reminder) + " / " + r.domain_reminder);
        reset_call();
        orbit_setting(o700, "reminder", r.reminder);
        domains.set(d, str("park_reminder"), str(r.domain_reminder), false, false);
        ASSERT_EQ(park_call(a201, str("700")), o700);
        std::vector<std::string> t = reminders(sent());
        if (r.expires) EXPECT_EQ(t, std::vector<std::string>{std::string("6 ") + r.expires + " "});
        else EXPECT_TRUE(t.empty());
    }
    // A parker that is no extension gets no reminder.
    reset_call();
    orbit_setting(o700, "reminder", "45");
    // The parked state is written by hand, because park_call would enter a real extension as the
    // parker.
    cobjs.set(call, str("type"), str("orbit"), false, false);
    cobjs.set(call, str("iu"), dec(o700), false, false);
    cobjs.set(call, str("ia"), str("0"), false, false);
    cobjs.set(call, str("leg"), dec(other), false, false);
    { orbit(call, 0).on_new_call(); }
    EXPECT_TRUE(reminders(sent()).empty());
}

TEST_F(park_test, reminder_rings_the_parker_or_retries) {
    // Set before parking, so that the parked call starts with a reminder timer.
    orbit_setting(o700, "reminder", "45");
    ASSERT_EQ(park_call(a201, str("700")), o700);
    sent();
    {
        facility_log log(LOG_APP, 5);
        { orbit(call, 0).on_timeout(str("park_reminder")); }
        EXPECT_EQ(log.count("Park reminder failed, retry in 20 seconds"), 1);
        // 201 has no registered phone yet, so the call stays parked and a new timer of 20 seconds
        // is set, this time with the orbit's account as its argument.
        EXPECT_EQ(reminders(sent()), std::vector<std::string>{"6 20000 " + S(dec(o700))});
        EXPECT_EQ(col(call, "type"), "orbit");
    }
    // Other timers change nothing.
    { orbit(call, 0).on_timeout(str("other")); }
    EXPECT_TRUE(sent().empty());
    // Now the reminder can ring 201. The call leaves the orbit and is an ordinary attendant call
    // again.
    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    facility_log log(LOG_APP, 5);
    { orbit(call, 0).on_timeout(str("park_reminder")); }
    EXPECT_EQ(log.count("Park reminder"), 1);
    EXPECT_EQ(col(call, "type"), "attendant");
    std::vector<std::string> out = sent();
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:201@192.0.2.1");
}

TEST_F(park_test, parked_caller_keys_are_bounded) {
    ASSERT_EQ(park_call(a201, str("700")), o700);
    facility_log log(LOG_APP, 0);
    { orbit(call, 0).on_dtmf(str("12")); }
    EXPECT_EQ(log.count("Received unknown DTMF 12"), 1);
    EXPECT_EQ(col(call, "i1"), "");
    std::string typed;
    // Forty keys are sent one at a time and only the last 32 are kept, so the first eight drop out
    // and the stored text begins with 89.
    for (int i = 0; i < 40; i++) {
        std::string k(1, char('0' + i % 10));
        typed += k;
        orbit(call, 0).on_dtmf(str(k.c_str()));
    }
    EXPECT_EQ(col(call, "i1"), typed.substr(typed.size() - 32));
}

TEST_F(park_test, finding_a_parked_call) {
    int ivr = add_account(d, "800", "ivrnodes");
    // A call in an IVR node. It can be fetched by naming 800, but a search without a name does not
    // return it.
    int waiting = cobjs.create_row(false);
    cobjs.set(waiting, str("iu"), dec(ivr), false, false);
    cobjs.set(waiting, str("type"), str("ivrnode"), false, false);
    cobjs.set(waiting, str("domain"), dec(d), false, false);
    EXPECT_EQ(find_parked_call(a203, str()), 0);
    ASSERT_EQ(park_call(a201, str("701")), o701);
    // With a name, the call in that account is returned, or 0 if it is empty, unknown or an
    // extension. Without a name, the searcher's own orbit list limits the search: "700" misses the
    // call in 701, while an empty list finds it.
    struct row {
        const char* orbits;
        const char* name;
        int expected;
    } rows[] = {{"", "701", call},    {"", "700", 0},          {"", "800", waiting}, {"", "202", 0},
                {"", "nobody", 0},    {"", "", call},          {"700", "", 0},       {"700 701", "", call},
                {" 701 ", "", call}};
    for (const row& r : rows) {
        set_ext(a203, "orbits", r.orbits);
        EXPECT_EQ(find_parked_call(a203, str(r.name)), r.expected) << r.orbits << " / " << r.name;
    }
}

}  // namespace
