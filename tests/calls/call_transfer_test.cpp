// Transfer by REFER: the target of a Refer-To text, blind transfers from
// extensions and trunks, park codes, attended transfers and the legs a
// Replaces header may name.
#include <gtest/gtest.h>

#include "calls/call_events.h"
#include "calls/call_transfer.h"
#include "routing_fixture.h"

namespace {

using namespace routing_fixture;

// The names of the messages queued, in order, with the value of one
// element (CallID or From) for each.
std::vector<std::string> sequence(const std::vector<std::string>& envelopes) {
    // The envelopes are searched as plain text, and one envelope may hold several messages. Their
    // order across all envelopes is kept, which lets a test compare a whole exchange at once.
    std::vector<std::string> out;
    for (const std::string& e : envelopes) {
        size_t at = 0;
        // Closing tags begin with "</sns:" and so do not match; only the start of a message is
        // found.
        while ((at = e.find("<sns:", at)) != std::string::npos) {
            // The name ends at the bracket or at a blank, so attributes in the tag do not become
            // part of it.
            size_t end = e.find_first_of("> ", at);
            std::string name = e.substr(at + 5, end - at - 5);
            size_t close = e.find("</sns:" + name + ">", at);
            std::string body = e.substr(end + 1, close - end - 1);
            std::string first;
            // In a tag without attributes the first '>' in the body closes the first child's
            // opening tag, and the text up to the next '<' is its value: "<CallID>8</CallID>"
            // gives 8.
            size_t v = body.find('>');
            if (v != std::string::npos) first = body.substr(v + 1, body.find('<', v) - v - 1);
            out.push_back(name + " " + first);
            // The search goes on behind the closing tag. Without one it moves just past the name,
            // so the position still advances and the loop ends.
            at = close == std::string::npos ? end : close + 1;
        }
    }
    return out;
}

// Calls and legs are written into the tables as if they had been set up by signalling. A REFER
// then goes straight to its handler, and the tests read the outcome from the table columns and
// from the queued messages.
class transfer_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        // Call 1: 201 (leg 5, primary) talks to 202 (leg 7), who transfers.
        legs.set(primary, str("ext"), dec(a201), false, false);
        b1 = leg_create(false, str("7"), str("b1@pbx"), str(), str(), call, false);
        legs.set(b1, str("ext"), dec(a202), false, false);
        legs.set(primary, str("state"), str("connected"), false, false);
        legs.set(b1, str("state"), str("connected"), false, false);
        // Empties the queue, so that a test sees only the messages its own REFER causes.
        sent();
    }
    // The id is the leg's call id, such as "7", and not its row number in the table.
    void refer(const char* id, const char* to) {
        dialog_refer_event e;
        e.call_id = str(id);
        e.refer_to = str(to);
        cobj_on_dialog_refer(e);
    }
    // Call 2 of 202 (leg 8, primary, SIP Call-ID given) to 203 (leg 9).
    int second_call(const char* cid, int owner, const char* state) {
        // The owner is the extension on the primary leg, which decides whether a Replaces header
        // of 202 may name this call. The state goes only to the leg of 203; the primary leg gets
        // none, so its state reads empty until something ends it. c2, l2 and o2 stay 0 in tests
        // that do not call this.
        c2 = cobjs.create_row(false);
        cobjs.set(c2, str("domain"), dec(d), false, false);
        cobjs.set(c2, str("from"), str("<sip:202@pbx.example>;tag=2"), false, false);
        cobjs.set(c2, str("to"), str("\"Cy\" <sip:203@pbx.example>"), false, false);
        l2 = leg_create(true, str("8"), str(cid), str(), str(), c2, false);
        legs.set(l2, str("ext"), dec(owner), false, false);
        cobjs.set(c2, str("leg"), dec(l2), false, false);
        o2 = leg_create(false, str("9"), str("o2@pbx"), str(), str(), c2, false);
        legs.set(o2, str("ext"), dec(a203), false, false);
        legs.set(o2, str("state"), str(state), false, false);
        return c2;
    }
    std::string leg_col(int leg, const char* column) { return S(legs.get(leg, str(column))); }
    int b1 = 0, c2 = 0, l2 = 0, o2 = 0;
};

TEST_F(transfer_test, target_of_a_refer_to_text) {
    // A missing host is filled with the domain's name. The header name matches in any case, and
    // its value is unescaped: "abc%40h%3Bto-tag%3D1" becomes "abc@h;to-tag=1". Headers never stay
    // in the target, and those other than Replaces are ignored.
    struct { const char* refer_to; const char* uri; const char* replaces; } cases[] = {
        {"sip:203@pbx.example", "sip:203@pbx.example", ""},
        {"\"Cy\" <sip:203@pbx.example>", "sip:203@pbx.example", ""},
        {"<sip:203@>", "sip:203@pbx.example", ""},
        {"sip:203@", "sip:203@pbx.example", ""},
        {"<sip:203@pbx.example?rEpLaCeS=abc%40h%3Bto-tag%3D1&X-Y=z>", "sip:203@pbx.example", "abc@h;to-tag=1"},
        {"<sip:203@pbx.example?Subject=hi>", "sip:203@pbx.example", ""},
    };
    for (auto& c : cases) {
        str replaces;
        sip_uri target = refer_target(str(c.refer_to), d, replaces);
        EXPECT_EQ(S(target.print()), c.uri) << c.refer_to;
        EXPECT_EQ(S(replaces), c.replaces) << c.refer_to;
    }
    // The Call-ID ends at the first semicolon, and blanks, tabs and line ends around it are
    // removed. A value that starts with the semicolon gives an empty id.
    struct { const char* value; const char* id; } ids[] = {
        {" abc@h ;to-tag=1;from-tag=2", "abc@h"}, {"\tabc@h\r\n", "abc@h"}, {";to-tag=1", ""}, {"", ""}};
    for (auto& c : ids) EXPECT_EQ(S(replaces_call_id(str(c.value))), c.id) << c.value;
}

TEST_F(transfer_test, unknown_leg_and_missing_party_change_nothing) {
    facility_log sip(LOG_SIP, 1);
    refer("99", "sip:203@pbx.example");
    EXPECT_EQ(count_containing(sip, "Refer: Call 99 not found"), 1);
    EXPECT_TRUE(sent().empty());
    // With the leg of 201 gone, 202 has nobody left to transfer. The REFER is logged and dropped,
    // and the leg of 202 must stay connected.
    legs.delete_row(primary);
    facility_log app(LOG_APP, 4);
    refer("7", "sip:203@pbx.example");
    EXPECT_EQ(count_containing(app, "REFER without existing call"), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(leg_col(b1, "state"), "connected");
}

TEST_F(transfer_test, blind_transfer_routes_the_other_party_as_the_transferor) {
    // The registration gives 203 a contact that can be called. The new dialog must go to this
    // contact and not to the address written in the Refer-To.
    add_registration(a203, "sip:203@192.0.2.13:5060", "reg-3");
    facility_log app(LOG_APP, 5);
    refer("7", "\"Cy\" <sip:203@pbx.example>");
    EXPECT_EQ(count_containing(app, "Redirecting call to 203"), 1);
    auto out = sent();
    auto states = commands(out, "SetDialogState");
    // Routing may queue further states, so only a minimum is checked. The first one has to end the
    // transferor's leg, 7.
    ASSERT_GE(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "7");
    EXPECT_EQ(states[0]["StateCode"], "486");
    EXPECT_EQ(states[0]["StateReason"], "Busy Here");
    EXPECT_EQ(leg_col(b1, "state"), "terminated");
    // The party being transferred keeps its place as the call's primary leg while the new target
    // is called.
    EXPECT_EQ(col(call, "leg"), std::to_string(primary));
    auto starts = commands(out, "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:203@192.0.2.13:5060");
}

TEST_F(transfer_test, blind_transfer_after_a_fork_moves_the_fork_that_answered) {
    // 201 called 202, whose three registrations rang; the third answered,
    // the first two are ended but wait for their hang-up. 201 transfers.
    add_registration(a203, "sip:203@192.0.2.13:5060", "reg-3");
    int forked = cobjs.create_row(false);
    cobjs.set(forked, str("domain"), dec(d), false, false);
    int caller = leg_create(true, str("10"), str("caller@h"), str(), str(), forked, false);
    legs.set(caller, str("ext"), dec(a201), false, false);
    legs.set(caller, str("state"), str("connected"), false, false);
    cobjs.set(forked, str("leg"), dec(caller), false, false);
    int lost1 = leg_create(false, str("11"), str("f1@pbx"), str(), str(), forked, false);
    int lost2 = leg_create(false, str("12"), str("f2@pbx"), str(), str(), forked, false);
    int answered = leg_create(false, str("13"), str("f3@pbx"), str(), str(), forked, false);
    // All three forks belong to 202, so the extension cannot tell them apart. Only the state shows
    // which one is still talking.
    for (int l : {lost1, lost2, answered}) legs.set(l, str("ext"), dec(a202), false, false);
    legs.set(lost1, str("state"), str("terminated"), false, false);
    legs.set(lost2, str("state"), str("terminated"), false, false);
    legs.set(answered, str("state"), str("connected"), false, false);
    sent();
    refer("10", "<sip:203@pbx.example>");
    // The transferor held the primary place here, so another leg has to take it over. Taking the
    // first leg found would pick lost1, which has already ended; the answered fork is the right
    // one.
    EXPECT_EQ(col(forked, "leg"), std::to_string(answered));
    EXPECT_EQ(leg_col(caller, "state"), "terminated");
    auto starts = commands(sent(), "StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["URI"], "sip:203@192.0.2.13:5060");
}

TEST_F(transfer_test, park_code_that_parks_nothing_routes_as_dialled) {
    facility_log app(LOG_APP, 5);
    // The leg of 202 is connected and not on hold, so the park code finds nothing to park.
    refer("7", "sip:*851@pbx.example");
    // Nothing of 202 is held: once by the transfer, once by the star-code
    // handler that the number routed as dialled reaches.
    EXPECT_EQ(count_containing(app, "Could not find call of user 202 that should be parked"), 2);
    EXPECT_EQ(count_containing(app, "Redirecting call to *851"), 1);
    EXPECT_EQ(leg_col(b1, "state"), "terminated");
}

TEST_F(transfer_test, blind_transfer_from_a_trunk_leg) {
    int t = incoming_fixture::add_trunk(d, "carrier");
    // Turns the leg of 202 into a trunk leg: without an extension, the right to transfer has to
    // come from the trunk's setting and the other leg.
    legs.set(b1, str("ext"), str(), false, false);
    legs.set(b1, str("trunk"), dec(t), false, false);
    set_ext(a203, "mb_enable", "false");  // 203 unreachable stays with the attendant
    // Both conditions are needed: redirect must be "true" on the trunk and cu must be set on the
    // other leg. An empty redirect counts as no.
    struct { const char* redirect; bool cu; bool routed; } cases[] = {
        {"true", true, true}, {"true", false, false}, {"false", true, false}, {"", true, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirect) + (c.cu ? " cu" : ""));
        trunks.set(t, str("redirect"), str(c.redirect), false, false);
        legs.set(primary, str("cu"), c.cu ? dec(a201) : str(), false, false);
        // Every pass ends this leg, and an accepted transfer also sets the call's type. State, leg
        // and type are put back, or the next case would start from the result of the last one.
        legs.set(b1, str("state"), str("connected"), false, false);
        cobjs.set(call, str("leg"), dec(primary), false, false);
        cobjs.set(call, str("type"), str(), false, false);
        facility_log app(LOG_APP, 5);
        refer("7", "sip:203@pbx.example");
        std::string refused = "REFER without a valid extension is not accepted on trunk " + std::to_string(t) + " " +
                              (c.cu ? std::to_string(a201) : "0");
        EXPECT_EQ(count_containing(app, refused), c.routed ? 0 : 1);
        // Only the accepted transfer hands the call to the attendant. The trunk leg ends in both
        // outcomes, and the primary leg stays with the call.
        EXPECT_EQ(col(call, "type"), c.routed ? "attendant" : "");
        EXPECT_EQ(leg_col(b1, "state"), "terminated");
        EXPECT_EQ(col(call, "leg"), std::to_string(primary));
        // Clears the messages of this pass before the next one.
        sent();
    }
}

// Takes the two-party setup from transfer_test and runs the same test once for each state of the
// target party.
class attended_transfer_test : public transfer_test, public ::testing::WithParamInterface<const char*> {};

// The target party's state: music stopped and media joined only for a
// party that was talking or held.
TEST_P(attended_transfer_test, joins_the_remaining_parties) {
    const std::string state = GetParam();
    // 202 owns the primary leg of the second call as well, which allows its Replaces header to
    // name that call.
    second_call("c2@pbx", a202, state.c_str());
    refer("7", "<sip:203@pbx.example?Replaces=c2%40pbx%3Bto-tag%3D1%3Bfrom-tag%3D2>");
    bool joined = state != "alerting";
    // The order matters: leg 8 is moved over to leg 5 before both legs of the transferor end, and
    // only then is media joined. New caller data and the re-invite for leg 9 come last. A party
    // that is still ringing gets five messages, one that is talking or held gets seven.
    std::vector<std::string> expected = {"MoveIVR 8", "SetDialogState 8", "SetDialogState 7"};
    if (joined) expected.insert(expected.end(), {"SetMohFile 9", "ConnectCalls 9"});
    expected.insert(expected.end(), {"SetDialogCID 9", "SendReinvite 9"});
    auto out = sent();
    EXPECT_EQ(sequence(out), expected);
    auto move = commands(out, "MoveIVR");
    ASSERT_EQ(move.size(), 1u);
    EXPECT_EQ(move[0]["To"], "5");
    auto cid = commands(out, "SetDialogCID");
    ASSERT_EQ(cid.size(), 1u);
    // Leg 9 was talking to 202 and must now show 201. The From text therefore comes from the first
    // call and the To text from the second.
    EXPECT_EQ(cid[0]["From"], "\"Al\" <sip:201@pbx.example>;tag=a1");
    EXPECT_EQ(cid[0]["To"], "\"Cy\" <sip:203@pbx.example>");
    EXPECT_EQ(cid[0]["Only"], "true");
    std::string all;
    for (auto& e : out) all += e;
    // The sequence above shows only the first id of each message. This search proves that 9 is
    // connected with 5, and that no such pair appears for a party that is still ringing.
    EXPECT_EQ(all.find("<CallID>9</CallID><CallID>5</CallID>") != std::string::npos, joined);
    // 201 moves over to the second call: its leg refers to that call, and the call takes it as
    // primary leg in place of the transferor's.
    EXPECT_EQ(leg_col(primary, "ref"), std::to_string(c2));
    EXPECT_EQ(S(cobjs.get(c2, str("leg"))), std::to_string(primary));
    EXPECT_EQ(leg_col(primary, "state"), "connected");
    // A held party counts as connected once it is joined. One that is alerting keeps its state,
    // because it has not answered yet.
    EXPECT_EQ(leg_col(o2, "state"), joined ? "connected" : state);
    EXPECT_EQ(leg_col(b1, "state"), "terminated");
    EXPECT_EQ(leg_col(l2, "state"), "terminated");
}

INSTANTIATE_TEST_SUITE_P(states, attended_transfer_test, ::testing::Values("onhold", "connected", "alerting"));

TEST_F(transfer_test, replaces_naming_another_partys_call_ends_only_the_senders_call) {
    // 203's own call; the REFER of 202 names it.
    second_call("c2@pbx", a203, "connected");
    // The first case names a call of another extension, the second has an empty Call-ID, the third
    // an unknown one, and the fourth names the leg that sent the REFER. All four are logged alike
    // as not found.
    struct { const char* refer_to; const char* logged; } cases[] = {
        {"<sip:203@pbx.example?Replaces=c2%40pbx>", "Replaces: Call-ID c2@pbx not found"},
        {"<sip:203@pbx.example?Replaces=%3Bto-tag%3D1>", "Replaces: Call-ID  not found"},
        {"<sip:203@pbx.example?Replaces=nosuch>", "Replaces: Call-ID nosuch not found"},
        {"<sip:203@pbx.example?Replaces=b1%40pbx>", "Replaces: Call-ID b1@pbx not found"},   // its own leg
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.refer_to);
        // Each refused transfer ends both legs of the first call, so they are connected again
        // before the next case.
        legs.set(primary, str("state"), str("connected"), false, false);
        legs.set(b1, str("state"), str("connected"), false, false);
        facility_log sip(LOG_SIP, 5);
        refer("7", c.refer_to);
        EXPECT_EQ(count_containing(sip, c.logged), 1);
        auto states = commands(sent(), "SetDialogState");
        // The sender's own call ends on both sides, legs 5 and 7, in either order.
        ASSERT_EQ(states.size(), 2u);
        for (auto& s : states) {
            EXPECT_TRUE(s["CallID"] == "5" || s["CallID"] == "7") << s["CallID"];
            EXPECT_EQ(s["StateCode"], "486");
        }
        // The call named by the header stays untouched. The empty state is the one second_call
        // left, so nothing has written to this leg.
        EXPECT_EQ(leg_col(l2, "state"), "");
        EXPECT_EQ(leg_col(o2, "state"), "connected");
        EXPECT_EQ(leg_col(primary, "ref"), std::to_string(call));
    }
    // The same Call-ID on a leg of the transferor's extension is joined.
    legs.set(l2, str("ext"), dec(a202), false, false);
    legs.set(primary, str("state"), str("connected"), false, false);
    refer("7", "<sip:203@pbx.example?Replaces=c2%40pbx>");
    EXPECT_EQ(leg_col(primary, "ref"), std::to_string(c2));
}

TEST_F(transfer_test, attended_transfer_without_a_party_left_ends_both_transferor_legs) {
    second_call("c2@pbx", a202, "connected");
    // Removes 201, so after the transfer nobody would be left to talk to 203.
    legs.delete_row(primary);
    refer("7", "<sip:203@pbx.example?Replaces=c2%40pbx>");
    auto out = sent();
    EXPECT_TRUE(commands(out, "MoveIVR").empty());
    EXPECT_TRUE(commands(out, "ConnectCalls").empty());
    EXPECT_EQ(leg_col(b1, "state"), "terminated");
    EXPECT_EQ(leg_col(l2, "state"), "terminated");
    // 203 is not hung up by the transfer itself. With no leg to take over, the second call also
    // keeps its old primary leg, although that leg has ended.
    EXPECT_EQ(leg_col(o2, "state"), "connected");
    EXPECT_EQ(S(cobjs.get(c2, str("leg"))), std::to_string(l2));
}

TEST_F(transfer_test, bad_refer_to_texts_change_nothing) {
    // None of these texts yields a target, not even "<sip:@>" with its empty user and host. The
    // transferor's leg may end only after a target is found, so it stays connected, and the cases
    // can share one call without a reset.
    for (const char* bad : {"", "<>", "   ", "<sip:@>", "\"x\" <", ">"}) {
        SCOPED_TRACE(bad);
        facility_log app(LOG_APP, 4);
        refer("7", bad);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(leg_col(b1, "state"), "connected");
    }
}

}  // namespace
