// Routing a call object: the loop limit, the numbers an extension dials that
// the exchange handles itself, emergency numbers, and the hand-over by the
// destination account's type.
#include <gtest/gtest.h>

#include "config/lookup.h"
#include "routing_fixture.h"

using namespace routing_fixture;

namespace {

// The extensions have no mailbox here: one that cannot be reached ends the
// call (480) in the attendant instead of being handed to its voicemail.
void without_mailboxes(std::initializer_list<int> accounts) {
    for (int a : accounts) set_ext(a, "mb_enable", "false");
}

// The base SetUp must run first, since it creates the accounts whose mailboxes are then switched
// off.
class routing_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        without_mailboxes({a201, a202, a203});
    }
};

// The stored count is compared with the limit before it is raised: with a limit of 10 the eleventh
// check still finds 10 and passes, and the next one finds 11 and is refused. A refused routing
// leaves the count at 11 and the type empty, so no handler has taken the call.
TEST_F(routing_test, loop_limit_counts_every_routing_of_the_call) {
    for (int i = 1; i <= 11; i++) ASSERT_FALSE(cobj_check_loop(call)) << "routing " << i;
    EXPECT_EQ(col(call, "loop"), "11");
    facility_log log(LOG_APP, 5);
    // Empties the queue so that the single state expected below can only come from the refused
    // routing.
    sent();
    route(a201, "sip:202@pbx.example");
    EXPECT_EQ(log.count("Too many redirection loops"), 1);
    EXPECT_EQ(col(call, "loop"), "11");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "5");
    EXPECT_EQ(states[0]["StateCode"], "482");
    EXPECT_EQ(states[0]["StateReason"], "Loop Detected");
    EXPECT_EQ(col(call, "type"), "");
}

// An empty limit works as 0: the first check finds a count of 0 and passes, the second finds 1 and
// is refused. The text abc does not lift the limit either, as the count of 1 is still refused.
TEST_F(routing_test, empty_loop_limit_admits_one_routing) {
    set_setting(s_max_loop, str(""), false);
    EXPECT_FALSE(cobj_check_loop(call));
    EXPECT_TRUE(cobj_check_loop(call));
    set_setting(s_max_loop, str("abc"), false);
    EXPECT_TRUE(cobj_check_loop(call));
}

// A second leg on the same call stands for an earlier destination. Routing again must end it with
// 486 and clear the music on the caller's leg 5, which itself stays with the call.
TEST_F(routing_test, each_routing_ends_the_other_legs_and_stops_music) {
    int other = leg_create(false, str("9"), str("x@pbx"), str(), str(), call, false);
    route(0, "sip:5551234@elsewhere.example");
    std::vector<std::string> out = sent();
    auto moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_EQ(moh[0]["CallID"], "5");
    EXPECT_EQ(moh[0]["MOHFile"], "");
    EXPECT_EQ(moh[0]["MOHDestination"], "0");
    EXPECT_EQ(moh[0]["MOHDelta"], "-4");
    auto states = commands(out, "SetDialogState");
    // Only the first state is fixed: the old leg is ended before the new destination is handled,
    // and that handling may queue further states.
    ASSERT_GE(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "9");
    EXPECT_EQ(states[0]["StateCode"], "486");
    EXPECT_EQ(S(legs.get(other, str("state"))), "terminated");
}

// The hand-over by users.type.
struct type_case {
    // Account type given to the target, which selects the handler.
    const char* users_type;
    const char* call_type;  // empty: no handler, 404
    // True when the call's iu column must hold the target's account number; otherwise it must be
    // empty.
    bool service_account;
    // Text that exactly one log line must contain; empty skips the check.
    const char* handler_line;
};

// Runs the same routing once for each account type, with the mailboxes of the three standard
// extensions off as in routing_test.
class type_routing_test : public routing_test_base, public ::testing::WithParamInterface<type_case> {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        without_mailboxes({a201, a202, a203});
    }
};

// The caller is 0, so the outcome depends on the type of account 700 and not on any rights or
// codes of a calling extension.
TEST_P(type_routing_test, hands_the_call_to_the_type_handler) {
    const type_case& c = GetParam();
    int target = add_account(d, "700", c.users_type);
    // Account 700 is created after SetUp, so its mailbox has to be switched off separately.
    if (std::string(c.users_type) == "extensions") without_mailboxes({target});
    facility_log log(LOG_APP, 5);
    route(0, "sip:700@pbx.example");
    std::vector<std::string> out = sent();
    auto states = commands(out, "SetDialogState");
    // A type without handler ends here with 404 and an untouched call type; the checks further
    // down apply to handled types only.
    if (!*c.call_type) {
        EXPECT_EQ(col(call, "type"), "");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["StateCode"], "404");
        EXPECT_EQ(states[0]["StateReason"], "Not Found");
        return;
    }
    EXPECT_EQ(col(call, "type"), c.call_type);
    EXPECT_EQ(col(call, "iu"), c.service_account ? S(dec(target)) : "");
    if (*c.handler_line) {
        EXPECT_EQ(count_containing(log, c.handler_line), 1) << c.users_type;
    }
    // A paging group without extensions lets nobody page.
    if (std::string(c.users_type) == "hoots") {
        EXPECT_EQ(col(call, "is"), "n");
        // The last state is the one checked in these branches, because a handler may queue others
        // before its final answer.
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back()["StateCode"], "403");
    }
    // An auto attendant greets the caller.
    if (std::string(c.users_type) == "attendants") {
        EXPECT_EQ(col(call, "is"), "welcome");
    }
    // A hunt group without members refuses the call; an orbit answers.
    if (std::string(c.users_type) == "hunts") {
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back()["StateCode"], "486");
    }
    if (std::string(c.users_type) == "orbits") {
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back()["StateCode"], "200");
        EXPECT_EQ(col(call, "state"), "connected");
    }
    // A conference room welcomes the caller.
    if (std::string(c.users_type) == "conferences") {
        EXPECT_EQ(col(call, "is"), "welcome");
    }
    // An agent group answers and queues the caller; without a welcome
    // prompt the call starts waiting at once, and with no agent logged in
    // the first stage leaves it "next".
    if (std::string(c.users_type) == "acds") {
        EXPECT_EQ(col(call, "is"), "next");
        ASSERT_GE(states.size(), 1u);
        EXPECT_EQ(states.back()["StateCode"], "200");
    }
    // An IVR node answers with its announcement.
    if (std::string(c.users_type) == "ivrnodes") {
        EXPECT_EQ(col(call, "is"), "announcement");
    }
}

// Of the handled types only extensions leaves iu empty, as the attendant rings the extension
// instead of serving an account of its own. The paging row covers a type that has no handler.
INSTANTIATE_TEST_SUITE_P(
    types, type_routing_test,
    ::testing::Values(type_case{"extensions", "attendant", false, ""},
                      type_case{"attendants", "attendant", true, ""},
                      type_case{"callingcards", "extcall", true, "extcall handler for call object"},
                      type_case{"hunts", "hunt", true, ""},
                      type_case{"conferences", "conference", true, ""},
                      type_case{"orbits", "orbit", true, ""},
                      type_case{"hoots", "hoot", true, ""},
                      type_case{"acds", "acd", true, ""},
                      type_case{"srvflags", "srvflag", true, "Service flag call object"},
                      type_case{"ivrnodes", "ivrnode", true, ""},
                      type_case{"paging", "", false, ""}));

// The device is rung at the contact of its registration, not at the dialled address. The dialled
// text is also kept as the caller's redial number, which the redial code reads later.
TEST_F(routing_test, extension_is_rung_through_the_attendant) {
    add_registration(a202, "sip:202@192.0.2.10:5060", "reg-1");
    route(a201, "sip:202@pbx.example", "<sip:202@pbx.example>");
    EXPECT_EQ(col(call, "type"), "attendant");
    EXPECT_EQ(col(call, "iu"), "");
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.10:5060");
    EXPECT_EQ(S(get_extension_setting(a201, str("call_redial"))), "<sip:202@pbx.example>");
}

// Nothing is registered for 202 and its mailbox is off, so the attendant has neither a device to
// ring nor voicemail to offer and refuses the caller.
TEST_F(routing_test, extension_without_registration_gets_480) {
    route(a201, "sip:202@pbx.example");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "480");
    EXPECT_EQ(states[0]["StateReason"], "Temporarily Unavailable");
}

// The handler gets the caller's account in iu, not a target's, since no account matches the
// number. The second routing has no caller and must empty iu, or the call would keep running under
// 201.
TEST_F(routing_test, unknown_number_goes_to_the_trunk_access_handler_with_the_caller) {
    facility_log log(LOG_APP, 5);
    route(a201, "sip:5551234@pbx.example", "<sip:5551234@pbx.example>");
    EXPECT_EQ(col(call, "type"), "extcall");
    EXPECT_EQ(col(call, "iu"), S(dec(a201)));
    EXPECT_EQ(count_containing(log, "(account " + S(dec(a201)) + ", number sip:5551234@pbx.example)"), 1);
    route(0, "sip:5551234@pbx.example");
    EXPECT_EQ(col(call, "iu"), "");
}

// Prefix 8 in front of 202 makes 8202 the address of that box. The mailbox setting is cleared
// first because SetUp had switched it off.
TEST_F(routing_test, mailbox_prefix_reaches_the_box_with_a_diversion) {
    set_ext(a202, "mb_enable", "");
    domains.set(d, str("mb_prefix"), str("8"), false, false);
    route(0, "sip:8202@pbx.example");
    EXPECT_EQ(col(call, "type"), "mailbox");
    EXPECT_EQ(col(call, "iu"), S(dec(a202)));
    EXPECT_NE(col(call, "diversion").find("reason=unconditional"), std::string::npos);
    // With a voicemail address set for the domain, the same number leaves through the trunk access
    // handler instead of the built-in mailbox.
    domains.set(d, str("voicemail"), str("sip:vm@example.net"), false, false);
    route(0, "sip:8202@pbx.example");
    EXPECT_EQ(col(call, "type"), "extcall");
}

// The line starts out held by 201 with a time stamp. Both columns must be emptied once the call
// goes to an account, or the line would still look taken.
TEST_F(routing_test, seized_co_line_is_released_when_an_account_is_reached) {
    int line = colines.create_row(false);
    colines.set(line, str("user"), dec(a201), false, false);
    colines.set(line, str("ts"), str("00000000000003e8"), false, false);
    route(a201, "sip:202@pbx.example");
    EXPECT_EQ(S(colines.get(line, str("user"))), "");
    EXPECT_EQ(S(colines.get(line, str("ts"))), "");
}

// Return and redial write cobjs.to, even when empty, and tell the caller's leg.
TEST_F(routing_test, return_and_redial_codes) {
    struct {
        const char* code;
        const char* column;
        const char* stored;
        const char* type_after;
    } cases[] = {{"*69", "call_return", "<sip:203@pbx.example>", "attendant"},
                 {"*66", "call_redial", "<sip:203@pbx.example>", "attendant"},
                 {"*69", "call_return", "", "starcode"},
                 {"*66", "call_redial", "", "starcode"}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.stored);
        // Both memories are cleared before one is set, so a code that read the wrong column would
        // find nothing and fail its case.
        set_ext(a201, "call_return", "");
        set_ext(a201, "call_redial", "");
        set_ext(a201, c.column, c.stored);
        // The loop count and the destination are reset so that each case starts alike; the old
        // address also proves that an empty memory really overwrites the column.
        cobjs.set(call, str("loop"), str(), false, false);
        cobjs.set(call, str("to"), str("<sip:old@pbx.example>"), false, false);
        sent();
        route(a201, (std::string("sip:") + c.code + "@pbx.example").c_str(), "<sip:code@pbx.example>");
        EXPECT_EQ(col(call, "to"), c.stored);
        auto cid = commands(sent(), "SetDialogCID");
        ASSERT_EQ(cid.size(), 1u);
        EXPECT_EQ(cid[0]["CallID"], "5");
        EXPECT_EQ(cid[0]["From"], c.stored);
        // Seen from the caller's leg the sides are swapped: From shows the party being called, To
        // the caller.
        EXPECT_EQ(cid[0]["To"], "\"Al\" <sip:201@pbx.example>;tag=a1");
        EXPECT_EQ(cid[0]["Only"], "false");
        EXPECT_EQ(col(call, "type"), c.type_after);
        // A code never becomes the redial memory.
        EXPECT_EQ(S(get_extension_setting(a201, str("call_redial"))), std::string(c.column) == "call_redial" ? c.stored : "");
    }
}

// The caller is a hunt group, so *69 is treated like any unknown number and goes to the trunk
// access handler, with no new identity sent to the leg.
TEST_F(routing_test, codes_count_only_for_an_extension_caller) {
    int hunt = add_account(d, "600", "hunts");
    route(hunt, "sip:*69@pbx.example");
    EXPECT_EQ(col(call, "type"), "extcall");
    EXPECT_TRUE(commands(sent(), "SetDialogCID").empty());
}

// The return code 7069 has no star and is passed over at first. Once code_govm holds the same
// digits the number is checked as a code, and the return code takes it: the destination becomes
// the stored 203.
TEST_F(routing_test, return_code_without_star_is_an_ordinary_number) {
    domains.set(d, str("code_return"), str("7069"), false, false);
    set_ext(a201, "call_return", "<sip:203@pbx.example>");
    route(a201, "sip:7069@pbx.example");
    EXPECT_EQ(col(call, "type"), "extcall");
    domains.set(d, str("code_govm"), str("7069"), false, false);
    route(a201, "sip:7069@pbx.example");
    EXPECT_EQ(col(call, "to"), "<sip:203@pbx.example>");
}

// The number is the code *90 followed by 202. An empty picom admits nobody, a star everybody;
// ranges, bracket patterns and lists separated by spaces are matched against 202, so "203 3*"
// fails while "203 202" passes on its second word.
TEST_F(routing_test, intercom_needs_picom) {
    add_registration(a202, "sip:202@192.0.2.10", "reg-1");
    add_registration(a202, "sip:202@192.0.2.11", "reg-2");
    struct {
        const char* picom;
        bool admitted;
    } cases[] = {{"", false}, {"*", true}, {"200-210", true}, {"203 3*", false}, {"20[0-9]", true}, {"203 202", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.picom);
        set_ext(a201, "picom", c.picom);
        cobjs.set(call, str("loop"), str(), false, false);
        // An admitted case leaves ringing legs on the call. They are removed, except for the
        // caller's, so that the next case starts with 202 idle.
        for (int l : legs.select(str("ref"), dec(call), 100, 0, false))
            if (l != primary) legs.delete_row(l);
        sent();
        // A new log mark for every case keeps refusals of earlier cases out of the counts.
        facility_log log(LOG_APP, 5);
        route(a201, "sip:*90202@pbx.example", "<sip:*90202@pbx.example>");
        auto starts = commands(sent(), "StartDialog");
        if (c.admitted) {
            EXPECT_EQ(col(call, "type"), "attendant");
            // Both registered devices are rung, one StartDialog each.
            EXPECT_EQ(starts.size(), 2u);
            EXPECT_EQ(count_containing(log, "No permission to intercom to"), 0);
        } else {
            EXPECT_EQ(log.count("No permission to intercom to <sip:*90202@pbx.example>"), 1);
            EXPECT_EQ(col(call, "type"), "starcode");
            EXPECT_TRUE(starts.empty());
        }
    }
}

// With lines set, intercom wants the extension idle: one busy leg refuses it although 4 lines are
// allowed. With lines empty the same busy leg does not matter. The leg belongs to another call
// object, so routing this call does not end it.
TEST_F(routing_test, intercom_to_a_busy_extension_with_lines_is_refused) {
    add_registration(a202, "sip:202@192.0.2.10", "reg-1");
    // Permission is granted to everyone, so the refusal can only come from the busy leg.
    set_ext(a201, "picom", "*");
    set_ext(a202, "lines", "4");
    int other = cobjs.create_row(false);
    int busy = leg_create(false, str("8"), str("b@pbx"), str(), str(), other, false);
    legs.set(busy, str("ext"), dec(a202), false, false);
    route(a201, "sip:*90202@pbx.example");
    EXPECT_TRUE(commands(sent(), "StartDialog").empty());
    set_ext(a202, "lines", "");
    cobjs.set(call, str("loop"), str(), false, false);
    route(a201, "sip:*90202@pbx.example");
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
}

// The pcc range 300-400 covers neither 202 nor 201, yet 201 gets through because it is the
// caller's own number. An empty pcc admits 202, the opposite of an empty picom, which admits
// nobody.
TEST_F(routing_test, cell_phone_code_needs_pcc_except_for_the_own_number) {
    facility_log log(LOG_APP, 5);
    set_ext(a201, "pcc", "300-400");
    route(a201, "sip:*00202@pbx.example", "<sip:*00202@pbx.example>");
    EXPECT_EQ(log.count("No permission to call the cell phone to <sip:*00202@pbx.example>"), 1);
    EXPECT_EQ(col(call, "type"), "starcode");
    sent();
    route(a201, "sip:*00201@pbx.example");
    EXPECT_EQ(col(call, "type"), "attendant");
    // The caller is told whose cell phones are being called.
    auto cid = commands(sent(), "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0]["From"], "<sip:201@pbx.example>");
    set_ext(a201, "pcc", "");
    cobjs.set(call, str("loop"), str(), false, false);
    route(a201, "sip:*00202@pbx.example");
    cid = commands(sent(), "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0]["From"], "<sip:202@pbx.example>");
}

// *90202 fits both codes: as *90 with 202 and as *9 with 0202. The device of 202 being rung shows
// that the intercom reading was taken.
TEST_F(routing_test, intercom_code_wins_over_the_cell_phone_code) {
    domains.set(d, str("code_callcell"), str("*9"), false, false);
    set_ext(a201, "picom", "*");
    add_registration(a202, "sip:202@192.0.2.10", "reg-1");
    route(a201, "sip:*90202@pbx.example");
    EXPECT_EQ(commands(sent(), "StartDialog").size(), 1u);
}

// An empty owner makes an entry for the whole domain; otherwise the owner is an account number as
// text. Returns the new row.
int add_speed(int domain, const char* owner, const char* speed, const char* number) {
    int r = adrbook.create_row(false);
    adrbook.set(r, str("domain"), dec(domain), false, false);
    adrbook.set(r, str("user"), str(owner), false, false);
    adrbook.set(r, str("speed"), str(speed), false, false);
    adrbook.set(r, str("number"), str(number), false, false);
    return r;
}

// Entry *11 exists twice, and the caller's own, pointing to 202, must win although the domain's
// was added first. *12 exists only for the domain and is used from there.
TEST_F(routing_test, speed_dial_own_entry_beats_the_domain_entry) {
    add_speed(d, "", "*11", "203");
    add_speed(d, S(dec(a201)).c_str(), "*11", "202");
    add_speed(d, "", "*12", "203");
    add_speed(d, S(dec(a201)).c_str(), "*13", "");
    add_registration(a202, "sip:202@192.0.2.10", "reg-1");
    add_registration(a203, "sip:203@192.0.2.13", "reg-3");
    sent();
    route(a201, "sip:*11@pbx.example");
    std::vector<std::string> out = sent();
    auto cid = commands(out, "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0]["From"], "\"202\" <sip:202@pbx.example>");
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.10");
    // The same call is routed again, so taking the queue anew is what keeps the first dialogs out
    // of the checks.
    route(a201, "sip:*12@pbx.example");
    out = sent();
    cid = commands(out, "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0]["From"], "\"203\" <sip:203@pbx.example>");
    starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["To"], "<sip:203@pbx.example>");  // the attendant's address of the rung extension
    // An entry without number is ignored: the feature codes take it.
    route(a201, "sip:*13@pbx.example");
    EXPECT_EQ(col(call, "type"), "extcall");
}

// Splitting at single spaces would give empty words here. Dialling 112, the second word, still
// marks the call with priority 911, so the mark does not repeat the number dialled.
TEST_F(routing_test, emergency_words_may_be_separated_by_runs_of_spaces) {
    domains.set(d, str("e911"), str("  911    112  "), false, false);
    set_ext(a201, "edest", "100 200");
    route(a201, "sip:112@pbx.example");
    EXPECT_EQ(col(call, "priority"), "911");
}

// An address with only a host has an empty number, which must match no feature code and go on to
// the trunk access handler like an unknown number.
TEST_F(routing_test, destination_without_user_part_is_no_code) {
    route(a201, "sip:pbx.example", "");
    EXPECT_EQ(col(call, "type"), "extcall");
}

}  // namespace
