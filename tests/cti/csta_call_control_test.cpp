// Tests of the CSTA call-control requests: the checks in their order, the
// access rule of a session, and what each request hands to the call
// objects, the click-to-dial calls and the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "calls/call_objects.h"
#include "config/table.h"
#include "csta_fixture.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

class csta_control : public cti_test {
protected:
    // The link queue is emptied before and after each test, because the tests read it as the list
    // of messages their own requests caused. The session id from the login has 20 characters; any
    // other length stops the test here.
    void SetUp() override {
        cti_test::SetUp();
        link_test::clear_queues();
        a42 = add_account(d, "42");
        ASSERT_EQ(log_in(client).size(), 20u);
    }
    void TearDown() override {
        link_test::clear_queues();
        cti_test::TearDown();
    }
    // A connected call object with one leg per (Call-ID, account).
    int add_call(const std::vector<std::pair<const char*, int>>& parties) {
        // Each party's string becomes the leg's dialog id, and with "@host" appended its SIP
        // Call-ID, so a test can name a leg either way. The first party's leg is also written to
        // the call's "leg" column, which the transfer and deflect tests later expect to change.
        // Returns the row of the call object.
        int call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        bool first = true;
        for (const auto& p : parties) {
            int l = leg_create(first, str(p.first), str(p.first) + str("@host"), str(), str(), call, false);
            legs.set(l, str("ext"), dec(p.second), false, false);
            legs.set(l, str("state"), str("connected"), false, false);
            if (first) cobjs.set(call, str("leg"), dec(l), false, false);
            first = false;
        }
        return call;
    }
    // Gives 0 once no leg has this id. Tests of ended calls therefore check for 0 before they look
    // at the state, since the row may be gone already.
    int leg(const char* id) { return legs.find(str("id"), str(id)); }
    std::string state(const char* id) { return S(legs.get(leg(id), str("state"))); }
    // Gives an account a phone. MakeCall for account 40 is refused with invalidDeviceState without
    // such a row, so the tests that place a call add one first.
    void add_registration(int account) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("contact"), str("sip:40@192.0.2.1"), false, false);
    }
    // The values go into the XML as they are, so a test that wants markup characters in a name
    // must pass them escaped.
    static std::string connection(const char* element, const std::string& call, const std::string& device) {
        return std::string("<") + element + "><callID>" + call + "</callID><deviceID>" + device + "</deviceID></" +
               element + ">";
    }
    // A refusal carries its error name in the operation element, so comparing this text checks for
    // one particular error and not just for a failure.
    std::string error_of(const std::string& answer) { return between(answer, "<operation>", "</operation>"); }
    // Every leg's id, state, reason and redirect, and every call's leg: what
    // a refused request must leave as it was.
    std::string tables() {
        // The result is one string, so a single comparison shows a change to any of these columns
        // as well as a leg or call that appeared or vanished.
        std::string t;
        for (int32_t l : legs.select_all(INT32_MAX, 0, false))
            t += S(legs.get(l, str("id"))) + "," + S(legs.get(l, str("state"))) + "," +
                 S(legs.get(l, str("reason"))) + "," + S(legs.get(l, str("redirect"))) + ";";
        for (int32_t c : cobjs.select_all(INT32_MAX, 0, false)) t += S(cobjs.get(c, str("leg"))) + ";";
        return t;
    }
    http_request client{0, false};
    int a42 = 0;
};

TEST_F(csta_control, checks_in_order_refuse_without_changing_anything) {
    // Three calls for the three situations: one in which account 40 takes part with another party,
    // one with 40 as its only leg, and one between 41 and 42 that 40 has no part in.
    add_call({{"c1", a40}, {"c2", a41}});
    add_call({{"solo", a40}});
    add_call({{"x1", a41}, {"x2", a42}});
    int other_domain = add_account(d2, "50");
    (void)other_domain;
    // Several requests are wrong in more than one way, and the expected error tells which check
    // came first. ClearConnection with call "nope" and device 99 reports the device, not the call.
    // The transfer of "solo" with an empty destination reports the destination; with 42 as
    // destination it gets further and fails with invalidCallID, as no other leg is there to
    // transfer. The last MakeCall names an allowed device and fails only because account 40 has no
    // registration here.
    const struct {
        std::string request;
        const char* error;
    } cases[] = {
        // The device first: no "@", an empty part, two "@", an unknown name.
        {"<AnswerCall>" + connection("callToBeAnswered", "c1", "40") + "</AnswerCall>", "invalidDeviceID"},
        {"<HoldCall>" + connection("callToBeHeld", "c1", "@example.org") + "</HoldCall>", "invalidDeviceID"},
        {"<HoldCall>" + connection("callToBeHeld", "c1", "40@") + "</HoldCall>", "invalidDeviceID"},
        {"<HoldCall>" + connection("callToBeHeld", "c1", "a@b@c") + "</HoldCall>", "invalidDeviceID"},
        {"<ClearConnection>" + connection("connectionToBeCleared", "nope", "99@example.org") +
             "</ClearConnection>",
         "invalidDeviceID"},
        // Another account, of this domain or another: refused.
        {"<ClearConnection>" + connection("connectionToBeCleared", "c1", "41@example.org") + "</ClearConnection>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<ClearConnection>" + connection("connectionToBeCleared", "c1", "40@other.org") + "</ClearConnection>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<MakeCall><callingDevice>41@example.org</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>"
         "<autoOriginate>doNotPrompt</autoOriginate></MakeCall>",
         "privilegeViolationOnSpecifiedDevice"},
        // Then the legs.
        {"<RetrieveCall>" + connection("callToBeRetrieved", "nope", "40@example.org") + "</RetrieveCall>",
         "invalidCallID"},
        {"<RetrieveCall>" + connection("callToBeRetrieved", "", "40@example.org") + "</RetrieveCall>",
         "invalidCallID"},
        // A call the account takes no part in.
        {"<ClearConnection>" + connection("connectionToBeCleared", "x1", "40@example.org") + "</ClearConnection>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<AlternateCall>" + connection("activeCall", "c1", "40@example.org") + connection("heldCall", "x2", "x") +
             "</AlternateCall>",
         "privilegeViolationOnSpecifiedDevice"},
        {"<ReconnectCall>" + connection("activeCall", "c1", "40@example.org") + connection("heldCall", "no", "x") +
             "</ReconnectCall>",
         "invalidCallID"},
        // Then the destination, before the call object.
        {"<SingleStepTransferCall>" + connection("activeCall", "solo", "40@example.org") +
             "<transferredTo></transferredTo></SingleStepTransferCall>",
         "invalidCalledDeviceID"},
        {"<DeflectCall>" + connection("callToBeDiverted", "c1", "40@example.org") + "</DeflectCall>",
         "invalidCalledDeviceID"},
        {"<SingleStepTransferCall>" + connection("activeCall", "solo", "40@example.org") +
             "<transferredTo>42</transferredTo></SingleStepTransferCall>",
         "invalidCallID"},
        {"<TransferCall>" + connection("heldCall", "c2", "x") + connection("activeCall", "c1", "40@example.org") +
             "</TransferCall>",
         "serviceNotSupported"},
        {"<TransferCall>" + connection("heldCall", "gone", "x") + connection("activeCall", "c1", "40@example.org") +
             "</TransferCall>",
         "invalidCallID"},
        {"<MakeCall><callingDevice>40@example.org</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>"
         "</MakeCall>",
         "invalidDeviceState"},
        {"<GenerateDigits/>", "serviceNotSupported"},
    };
    // Taken once, before the loop: each request is compared with the state before the first one,
    // so a change stays visible for all the cases that follow it.
    std::string before = tables();
    int calls = cobjs.row_count();
    // The cases share one session and one set of calls, which works only because a refused request
    // leaves both as they were.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(ask1(client, c.request)), c.error) << c.request;
        EXPECT_EQ(tables(), before) << c.request;
        EXPECT_EQ(cobjs.row_count(), calls) << c.request;
    }
    // Checked once for the whole table: no refused request may have sent anything to the link.
    EXPECT_TRUE(link_test::take_srv_queue().empty());
}

TEST_F(csta_control, refusals_of_other_accounts_are_logged) {
    add_call({{"x1", a41}, {"x2", a42}});
    test_support::marked_log log(true);
    // The two requests fail at different checks. The first names a device that is not the client's
    // own, although 41 does take part in the call; the second names the client's own device but a
    // call that 40 has no leg in. Both log the device as the request gave it.
    ask1(client, "<HoldCall>" + connection("callToBeHeld", "x1", "41@example.org") + "</HoldCall>");
    ask1(client, "<HoldCall>" + connection("callToBeHeld", "x1", "40@example.org") + "</HoldCall>");
    EXPECT_EQ(log.count("CSTA: Permission denied for 41@example.org"), 1);
    EXPECT_EQ(log.count("CSTA: Permission denied for 40@example.org"), 1);
    // HoldCall toggles, so a request that was carried out despite its refusal would show here as
    // "holding".
    EXPECT_EQ(state("x1"), "connected");
}

// AnswerCall is checked by the message it puts on the link, hold and retrieve by the state of the
// leg.
TEST_F(csta_control, answer_sends_talk_and_hold_toggles) {
    add_call({{"c1", a40}, {"c2", a41}});
    std::string answer = ask1(client, "<AnswerCall>" + connection("callToBeAnswered", "c1", "40@example.org") +
                                          "</AnswerCall>");
    EXPECT_NE(answer.find("<AnswerCallResponse "), std::string::npos) << answer;
    std::vector<std::string> sent = link_test::take_srv_queue();
    std::map<std::string, std::string> talk = link_test::message_values(sent, "SendNotifyTalk");
    EXPECT_EQ(talk["CallID"], "c1");
    EXPECT_EQ(talk["Event"], "talk");

    // The same request is sent twice on purpose: the first takes the leg from connected to
    // holding, the second takes it back. Only the client's own leg moves; c2 stays connected.
    std::string hold = "<HoldCall>" + connection("callToBeHeld", "c1", "40@example.org") + "</HoldCall>";
    EXPECT_NE(ask1(client, hold).find("<HoldCallResponse "), std::string::npos);
    EXPECT_EQ(state("c1"), "holding");
    EXPECT_NE(ask1(client, hold).find("<HoldCallResponse "), std::string::npos);
    EXPECT_EQ(state("c1"), "connected");
    EXPECT_EQ(state("c2"), "connected");

    // The leg is connected again after the two toggles, so it is held a third time to give
    // RetrieveCall a held leg to work on.
    ask1(client, hold);
    EXPECT_NE(ask1(client, "<RetrieveCall>" + connection("callToBeRetrieved", "c1", "40@example.org") +
                               "</RetrieveCall>")
                  .find("<RetrieveCallResponse "),
              std::string::npos);
    EXPECT_EQ(state("c1"), "connected");
}

// The connection names c2, the leg of account 41, together with the client's own device 40. That
// is allowed because 40 has a leg in the same call, and it ends all three legs, not just the named
// one.
TEST_F(csta_control, clear_connection_ends_every_leg_of_the_call) {
    add_call({{"c1", a40}, {"c2", a41}, {"c3", a42}});
    std::string answer = ask1(client, "<ClearConnection>" +
                                          connection("connectionToBeCleared", "c2", "40@example.org") +
                                          "</ClearConnection>");
    EXPECT_NE(answer.find("<ClearConnectionResponse "), std::string::npos) << answer;
    // An ended leg may still be in the table as "terminated" or already be removed; both count as
    // ended.
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_TRUE(leg(id) == 0 || state(id) == "terminated") << id;
    // A leg ended between two requests is no call any more.
    std::string again = ask1(client, "<ClearConnection>" +
                                         connection("connectionToBeCleared", "c2", "40@example.org") +
                                         "</ClearConnection>");
    // Only a leg whose row is gone gives a definite answer to the second request, so nothing is
    // expected while the terminated row still exists.
    if (leg("c2") == 0) EXPECT_EQ(error_of(again), "invalidCallID");
}

TEST_F(csta_control, reconnect_ends_the_active_call_before_it_retrieves) {
    // Two separate calls of account 40: a1 is the active one to be ended, h1 the one to be held
    // and then taken back.
    add_call({{"a1", a40}, {"a2", a41}});
    add_call({{"h1", a40}, {"h2", a42}});
    ask1(client, "<HoldCall>" + connection("callToBeHeld", "h1", "40@example.org") + "</HoldCall>");
    // Without this check a failed hold would go unnoticed: h1 starts as connected, which is also
    // the state expected at the end.
    ASSERT_EQ(state("h1"), "holding");
    std::string answer = ask1(client, "<ReconnectCall>" + connection("activeCall", "a1", "40@example.org") +
                                          connection("heldCall", "h1", "40@example.org") + "</ReconnectCall>");
    EXPECT_NE(answer.find("<ReconnectCallResponse "), std::string::npos) << answer;
    // Both legs of the active call have to end, the other party's as well as the client's own.
    for (const char* id : {"a1", "a2"}) EXPECT_TRUE(leg(id) == 0 || state(id) == "terminated") << id;
    EXPECT_EQ(state("h1"), "connected");
}

// The value of autoOriginate selects the purpose stored in the "is" column: "doNotPrompt" in upper
// or lower case gives c2d2, while "prompt" and an empty value give c2d.
TEST_F(csta_control, make_call_starts_c2d_or_c2d2_and_echoes_the_device_escaped) {
    add_registration(a40);
    const struct {
        const char* auto_originate;
        const char* purpose;
    } cases[] = {{"doNotPrompt", "c2d2"}, {"DONOTPROMPT", "c2d2"}, {"prompt", "c2d"}, {"", "c2d"}};
    for (const auto& c : cases) {
        // Remembered so that the row checked below is known to come from this request: a larger
        // last row id means a new call object, where an equal one would be that of the case
        // before.
        int before = cobjs.last_row_id();
        std::string answer = ask1(client, std::string("<MakeCall><callingDevice>40@example.org</callingDevice>"
                                                      "<calledDirectoryNumber>42</calledDirectoryNumber>"
                                                      "<autoOriginate>") +
                                              c.auto_originate + "</autoOriginate></MakeCall>");
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // answer begins with exactly this text. The call id after it differs from call to call and
        // is left out.
        EXPECT_EQ(answer.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MakeCallResponse xmlns=\""
                               "http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><callingDevice>"
                               "<callID>",
                               0),
                  0u)
            << answer;
        EXPECT_NE(answer.find("<deviceID>40@example.org</deviceID></callingDevice></MakeCallResponse>\r\n"),
                  std::string::npos);
        int call = cobjs.last_row_id();
        ASSERT_GT(call, before) << c.auto_originate;
        EXPECT_EQ(S(cobjs.get(call, str("is"))), c.purpose) << c.auto_originate;
    }
    // A decoded entity is part of the name: no such device.
    std::string answer = ask1(client, "<MakeCall><callingDevice>40@example.org&amp;</callingDevice>"
                                      "<calledDirectoryNumber>42</calledDirectoryNumber></MakeCall>");
    EXPECT_EQ(error_of(answer), "invalidDeviceID");
}

TEST_F(csta_control, a_call_just_placed_is_named_by_its_sip_call_id_until_the_link_reports_its_dialog_id) {
    add_registration(a40);
    std::string answer = ask1(client, "<MakeCall><callingDevice>40@example.org</callingDevice>"
                                      "<calledDirectoryNumber>42</calledDirectoryNumber></MakeCall>");
    // The call id from the answer is the only name the client has for the new call, so the test
    // goes on with what it was given, as a client would.
    std::string call_id = between(answer, "<callID>", "</callID>");
    ASSERT_FALSE(call_id.empty()) << answer;
    int placed = legs.find(str("cid"), str(call_id.c_str()));
    ASSERT_GT(placed, 0);
    // The dialog id is still empty at this point, so the ClearConnection that follows can find the
    // leg only by its "cid" column.
    EXPECT_TRUE(legs.get(placed, str("id")).empty());
    std::string clear = ask1(client, "<ClearConnection>" +
                                         connection("connectionToBeCleared", call_id, "40@example.org") +
                                         "</ClearConnection>");
    EXPECT_NE(clear.find("<ClearConnectionResponse "), std::string::npos) << clear;
    // The row number found earlier is used because this leg has no dialog id that leg() could look
    // for. As elsewhere, the row may be removed or still be there as terminated.
    EXPECT_TRUE(!legs.has_row(placed) || legs.get(placed, str("state")) == "terminated");

    // Once reported, the dialog id is what the leg's dialog is addressed by,
    // whichever of the two names the client used.
    add_call({{"c1", a40}, {"c2", a41}});
    // The call placed and cleared above has left messages of its own; they are dropped so that the
    // queue holds only what AnswerCall sends.
    link_test::clear_queues();
    // The client names the leg by its SIP Call-ID "c1@host", yet the message to the link must
    // carry the dialog id "c1".
    ask1(client, "<AnswerCall>" + connection("callToBeAnswered", "c1@host", "40@example.org") + "</AnswerCall>");
    EXPECT_EQ(link_test::message_values(link_test::take_srv_queue(), "SendNotifyTalk")["CallID"], "c1");
}

TEST_F(csta_control, consultation_holds_and_starts_c2d2) {
    // The consultation places a new call for account 40, so the account needs a phone as it does
    // for MakeCall.
    add_registration(a40);
    add_call({{"c1", a40}, {"c2", a41}});
    int before = cobjs.last_row_id();
    std::string answer = ask1(client, "<ConsultationCall>" + connection("existingCall", "c1", "40@example.org") +
                                          "<consultedDevice>42</consultedDevice></ConsultationCall>");
    EXPECT_NE(answer.find("<ConsultationCallResponse xmlns=\"http://www.ecma-international.org/standards/ecma-323/"
                          "csta/ed4\"><initiatedCall><callID>"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("<deviceID>40@example.org</deviceID></initiatedCall></ConsultationCallResponse>\r\n"),
              std::string::npos);
    // Two effects are expected from the one request: the existing leg is put on hold, and a new
    // call object appears. Its purpose is c2d2 although the request has no autoOriginate element.
    EXPECT_EQ(state("c1"), "holding");
    ASSERT_GT(cobjs.last_row_id(), before);
    EXPECT_EQ(S(cobjs.get(cobjs.last_row_id(), str("is"))), "c2d2");
}

TEST_F(csta_control, single_step_transfer_keeps_the_last_other_leg) {
    // With account 40 on t1, two other legs could be kept. The call must continue with t3, the
    // last of them, while t1 and the surplus t2 are ended.
    int call = add_call({{"t1", a40}, {"t2", a41}, {"t3", a42}});
    std::string answer = ask1(client, "<SingleStepTransferCall>" + connection("activeCall", "t1", "40@example.org") +
                                          "<transferredTo>55</transferredTo></SingleStepTransferCall>");
    EXPECT_NE(answer.find("<SingleStepTransferCallResponse "), std::string::npos) << answer;
    // The call's "leg" column first pointed to t1, the first party, so this shows that the
    // transfer moved it to the kept leg.
    EXPECT_EQ(S(cobjs.get(call, str("leg"))), S(dec(leg("t3"))));
    // The kept leg is not ended by the transfer itself (routing 55 may).
    std::vector<std::string> sent = link_test::take_srv_queue();
    int ended = 0;
    // Counts only messages that contain both the Call-ID t3 and 486, so messages of other kinds to
    // the kept leg do not fail the test.
    for (const std::string& e : sent)
        ended += (int)(e.find("<CallID>t3</CallID>") != std::string::npos && e.find("486") != std::string::npos);
    EXPECT_EQ(ended, 0);
    for (const char* id : {"t1", "t2"}) EXPECT_TRUE(leg(id) == 0 || state(id) == "terminated") << id;
}

TEST_F(csta_control, deflect_writes_redirect_and_reason) {
    // Account 40 is the second party here, so the deflected leg is r2 and the call is left with
    // r1, the leg of 41.
    int call = add_call({{"r1", a41}, {"r2", a40}});
    std::string answer = ask1(client, "<DeflectCall>" + connection("callToBeDiverted", "r2", "40@example.org") +
                                          "<newDestination>77</newDestination></DeflectCall>");
    EXPECT_NE(answer.find("<DeflectCallResponse "), std::string::npos) << answer;
    EXPECT_EQ(S(cobjs.get(call, str("leg"))), S(dec(leg("r1"))));
    // The redirect and reason can be read only while the row exists; when the leg has already been
    // removed there is nothing left to compare.
    if (leg("r2")) {
        EXPECT_EQ(S(legs.get(leg("r2"), str("redirect"))), "77");
        EXPECT_EQ(S(legs.get(leg("r2"), str("reason"))), "redirected");
    }
}

}  // namespace

namespace {

// An outside caller's leg has no account: the transfer dials as the
// transferring account, in its domain; 41 has no phone, so its mailbox
// answers the caller.
TEST_F(csta_control, transfer_of_an_outside_caller_reaches_the_extension_of_the_domain) {
    int call = add_call({{"in1", 0}, {"t1", a40}});
    // add_call() has written "0" as the account of this leg. It is emptied here so that the leg
    // carries no account at all.
    legs.set(leg("in1"), str("ext"), str(), false, false);
    // The queue is emptied after the setup, so the messages gathered below come from the transfer
    // alone.
    link_test::clear_queues();
    std::string answer = ask1(client, "<SingleStepTransferCall>" + connection("activeCall", "t1", "40@example.org") +
                                          "<transferredTo>41</transferredTo></SingleStepTransferCall>");
    EXPECT_NE(answer.find("<SingleStepTransferCallResponse "), std::string::npos) << answer;
    std::vector<std::string> sent = link_test::take_srv_queue();
    std::string all;
    // The messages are joined so that one search covers them all and a failure prints everything
    // that was sent.
    for (const std::string& e : sent) all += e + "\n";
    // The prompt is played on in1, the leg that stays, and ends with the files for 4 and 1, the
    // digits of the extension transferred to.
    EXPECT_NE(all.find("<CallID>in1</CallID><PlayFile>audio_en/mb_this_is_the_mailbox_of.wav audio_en/bi_4.wav "
                       "audio_en/bi_1.wav"),
              std::string::npos)
        << all;
    (void)call;
}

}  // namespace
