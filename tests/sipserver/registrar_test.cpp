// The registrar, driven as the receive path drives it (requests through the
// dispatcher) and answered as the call-control half answers it (commands
// through the link's drain): policy, digest credit, decisions, unchanged
// refreshes, NAT and flows, removal, and the requests the exchange sends to
// registered devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "core/random.h"
#include "dispatch_fixture.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "link/register_events.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/digest.h"
#include "sipserver/digest_check.h"
#include "sipserver/publishers.h"
#include "sipserver/registrar.h"

namespace {

using dispatch_test::answers;
using dispatch_test::capture_answer;
using dispatch_test::loopback;
using dispatch_test::message_spec;
using link_test::count_messages;
using link_test::message_values;
using sipserver_test::B;
using sipserver_test::log_capture;
using sipserver_test::S;

// Holds the elements of one link message by name. Reading an absent name with [] gives "" and
// inserts it, so tests that need to know whether an element is present at all use count() on a
// name not read before.
typedef std::map<std::string, std::string> values;

// Fixture for every test here. It swaps the two senders for capture_answer, so whatever the
// registrar sends ends up in answers(), and it starts from empty link queues. The usual order in a
// test is receive(), policy(), last_answer() for the challenge, receive() with credentials,
// events(), decide(), last_answer().
class Registrar : public dispatch_test::DispatchTest {
protected:
    // The base fixture is set up first. The expiry settings are the numbers the tests calculate
    // with: a grant is capped at 360, and a device behind NAT gets 30 over UDP or 180 over a
    // stream.
    void SetUp() override {
        DispatchTest::SetUp();
        // Each setter returns the sender it replaces, which is kept so that TearDown can put it
        // back.
        old_registrar = set_registrar_sender(capture_answer);
        old_digest = set_digest_sender(capture_answer);
        // Messages left by an earlier test would spoil the counts, since many tests expect exactly
        // one message of a name.
        link_test::clear_queues();
        settings.set(s_min_expires, "30");
        settings.set(s_max_expires, "360");
        settings.set(s_nat_udp, "30");
        settings.set(s_nat_tcp, "180");
        settings.set(s_register_via_count, "true");
        publishers.clear();
    }
    void TearDown() override {
        publishers.clear();
        // The senders are process-wide, so they go back before the base fixture is torn down;
        // otherwise the next user of the registrar would still write into the capture.
        set_registrar_sender(old_registrar);
        set_digest_sender(old_digest);
        link_test::clear_queues();
        DispatchTest::TearDown();
    }

    // A REGISTER of extension 40 as a phone on 127.0.0.1:5070 sends it.
    static message_spec reg(unsigned cseq, const char* call_id = "reg-1", const char* expires = "300") {
        // The From tag is fixed and To has no tag, so requests with the same Call-ID differ only
        // in CSeq, branch and what the caller adds. The branch follows the CSeq: a higher CSeq is
        // a new transaction, and the same message received twice is a repeat. The request carries
        // no credentials.
        message_spec m;
        m.method = "REGISTER";
        m.uri = "sip:pbx.test";
        m.call_id = call_id;
        m.from = "\"Forty\" <sip:40@pbx.test>;tag=f1";
        m.to = "<sip:40@pbx.test>";
        m.via = "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" + std::to_string(cseq) + ";rport";
        m.contact = "<sip:40@127.0.0.1:5070>";
        m.cseq = cseq;
        // An empty expiry leaves the header out altogether. The line ends in CRLF because callers
        // append further header lines with +=.
        if (*expires) m.extra = std::string("Expires: ") + expires + "\r\n";
        return m;
    }

    // Queues the control side's policy for this Call-ID and drains the queue at once, so the
    // waiting requests have been answered when the call returns. With found false the password is
    // still passed on, which lets a test show that it is not used.
    static void policy(const char* call_id, bool found = true, const char* trusted = "",
                       const char* password = "secret") {
        srv_set_register_policy(found, str(call_id), str(trusted), str("pbx.test"), str("40"), str(password), str());
        pbxsrv_soap();
    }
    // Queues a decision and drains it at once. The pair of Call-ID and CSeq must name a request
    // that is waiting; otherwise the decision is only logged and no answer appears.
    static void decide(const char* call_id, unsigned cseq, int code, const char* reason, int expires) {
        srv_register_response(str(call_id), cseq, code, str(reason), expires);
        pbxsrv_soap();
    }
    // Takes the messages for the control side out of their queue, so each call shows only what was
    // sent since the call before. Tests also call it just to discard what they do not check.
    static std::vector<std::string> events() { return link_test::take_ctrl_queue(); }

    // Returns the newest captured answer and drops all of them, so a second call without new
    // traffic fails the expectation. It then returns an empty packet instead of reading the back
    // of an empty list, and the test can go on to report its other failures.
    static sip_packet last_answer() {
        EXPECT_FALSE(answers().empty());
        sip_packet a = answers().empty() ? sip_packet() : answers().back();
        answers().clear();
        return a;
    }

    // The Authorization line a phone with that password sends for the
    // challenge.
    static std::string authorization(const sip_packet& challenge, const char* password = "secret",
                                     const char* uri = "sip:pbx.test", const char* method = "REGISTER") {
        // The header value begins with the scheme word, so the parameters start after the first
        // word. Nonce and realm must be those of this challenge, and method and uri those of the
        // request that will carry the line, because the response hash covers them. No qop is used,
        // hence the three empty values.
        str value = challenge.get_header(c_www_authenticate);
        str params = value.rest_from_word(1, str::lws);
        str nonce = find_param_value(params, c_nonce, ',');
        str realm = find_param_value(params, c_realm, ',');
        str response = compute_digest_response(nonce, str("40"), realm, str(password), str(method), str(uri),
                                               str(), str(), str());
        return "Authorization: Digest username=\"40\",realm=\"" + S(realm) + "\",nonce=\"" + S(nonce) +
               "\",uri=\"" + uri + "\",response=\"" + S(response) + "\",algorithm=MD5\r\n";
    }

    // The whole first registration: policy, challenge, credentials, the
    // decision with the expiry granted. Returns the request that passed.
    message_spec register_fully(const char* call_id = "reg-1", int granted = 300, unsigned cseq = 1) {
        receive(reg(cseq, call_id));
        policy(call_id);
        sip_packet challenge = last_answer();
        EXPECT_EQ(challenge.status, 401);
        message_spec m = reg(cseq + 1, call_id);
        m.extra += authorization(challenge);
        receive(m);
        // Good credentials alone bring no answer: the request now waits for the decision.
        EXPECT_TRUE(answers().empty());
        decide(call_id, cseq + 1, 200, "Ok", granted);
        EXPECT_EQ(last_answer().status, 200);
        events();
        return m;
    }

    // Indexing creates the record when there is none. To ask whether a record exists, use
    // reg_ins.count(); a test that wants a hand-made record can use this on purpose. The reference
    // must not be used after the record is removed.
    static reg_in& record(const char* call_id = "reg-1") { return reg_ins[str(call_id)]; }
    // Seconds until the record's timer is due, or -1 when there is no record. The count() comes
    // first so that asking does not create one.
    static int removal_in(const char* call_id = "reg-1") {
        return reg_ins.count(str(call_id)) ? reg_ins[str(call_id)].expiry_timer.remaining_seconds() : -1;
    }

    // The senders that were set before the test, held from SetUp to TearDown.
    registrar_sender old_registrar = nullptr;
    digest_sender old_digest = nullptr;
};

// The expiry granted in the first Contact of an answer, or -1 when the answer has no Contact, as
// after an unregistration.
int contact_expires(const sip_packet& answer) {
    if (answer.contact.empty()) return -1;
    return answer.contact[0].get_param(str("expires")).to_int();
}

}  // namespace

TEST_F(Registrar, PolicyIsAskedOnceAndWaitingRequestsRunInOrder) {
    // All three arrive before the policy is known, so they must queue behind the one question that
    // the first of them caused.
    for (unsigned cseq = 1; cseq <= 3; cseq++) receive(reg(cseq));
    EXPECT_TRUE(answers().empty());
    std::vector<std::string> e = events();
    ASSERT_EQ(count_messages(e, "GetRegisterPolicy"), 1);
    values asked = message_values(e, "GetRegisterPolicy");
    EXPECT_EQ(asked["Call-ID"], "reg-1");
    EXPECT_EQ(asked["From"], "\"Forty\" <sip:40@pbx.test>;tag=f1");
    // The phone sent To without a tag. The tag in the question was added on this side, and its
    // value is not predictable, so only the text before it is compared.
    EXPECT_EQ(asked["To"].rfind("<sip:40@pbx.test>;tag=", 0), 0u);
    EXPECT_EQ(asked["Transport"], "udp:127.0.0.1:5070");
    // The record gets 15 seconds to obtain its policy.
    EXPECT_EQ(removal_in(), 15);

    policy("reg-1");
    ASSERT_EQ(answers().size(), 3u);
    std::vector<str> nonces;
    for (unsigned i = 0; i < 3; i++) {
        EXPECT_EQ(answers()[i].status, 401);
        EXPECT_EQ(answers()[i].cseq, i + 1);
        nonces.push_back(answers()[i].get_header(c_www_authenticate));
    }
    // Each challenge carries a nonce of its own, even for requests of the same Call-ID answered in
    // one go.
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(removal_in(), 15);
    // A challenge is settled between registrar and device; the control side hears of a request
    // only once its credentials have passed.
    EXPECT_TRUE(events().empty());
}

TEST_F(Registrar, ElevenWaitingRequestsDropTheOldest) {
    log_capture log;
    // The queue holds ten. CSeq 11 makes eleven and pushes out 1, CSeq 12 pushes out 2, so 3 to 12
    // are left to be answered.
    for (unsigned cseq = 1; cseq <= 12; cseq++) receive(reg(cseq));
    // (The log folds the second, equal line into a repeat count.)
    EXPECT_GE(log.count("Security has 11 pending packets"), 1);
    EXPECT_EQ(record().policy_pending.size(), 10u);
    policy("reg-1");
    ASSERT_EQ(answers().size(), 10u);
    EXPECT_EQ(answers().front().cseq, 3u);
    EXPECT_EQ(answers().back().cseq, 12u);
}

// An unknown account must not be told from a known one with a wrong
// password: the same challenge, the same refusal, the same record lifetime;
// only the log says which it was. The same holds for an unknown sender that
// names a known account (a third-party registration, a subscription to a
// known extension): its policy is found but carries no credentials.
TEST_F(Registrar, UnknownAccountIsAnsweredAsAWrongPassword) {
    // What one sender sees from outside: both answers, and the record's lifetime after each of
    // them.
    struct answered {
        sip_packet challenge, refusal;
        int removal_first = 0, removal_second = 0;
    };
    enum kind { known_account, unknown_account, unknown_sender };
    // Runs challenge and refusal for one kind of sender. Each run has its own Call-ID and so its
    // own record and policy.
    auto run = [&](const char* call_id, kind k) {
        const bool found = k != unknown_account;
        answered r;
        receive(reg(1, call_id));
        events();
        if (k == unknown_sender) {
            // Found is true, but trusted list, realm, user and password are all empty: there is an
            // account, yet nothing to check this sender against.
            srv_set_register_policy(true, str(call_id), str(), str(), str(), str(), str());
            pbxsrv_soap();
        } else {
            policy(call_id, found);
        }
        r.challenge = last_answer();
        r.removal_first = removal_in(call_id);
        message_spec m = reg(2, call_id);
        // The known account gets a wrong password. The unknown one gets the very password its
        // policy carried, which must be refused all the same because found was false.
        m.extra += authorization(r.challenge, found ? "guess" : "secret");
        receive(m);
        r.refusal = last_answer();
        r.removal_second = removal_in(call_id);
        // None of the three may reach the control side as a request to decide.
        EXPECT_EQ(count_messages(events(), "RegisterRequest"), 0);
        EXPECT_FALSE(record(call_id).accepted);
        return r;
    };
    log_capture log;
    answered known = run("reg-known", known_account);
    answered unknown = run("reg-unknown", unknown_account);
    answered sender = run("reg-sender", unknown_sender);
    for (const answered* r : {&known, &unknown, &sender}) {
        EXPECT_EQ(r->challenge.status, 401);
        EXPECT_EQ(S(r->challenge.reason), S(known.challenge.reason));
        EXPECT_EQ(r->refusal.status, 401);
        EXPECT_EQ(S(r->refusal.reason), S(known.refusal.reason));
        EXPECT_EQ(S(r->refusal.get_header(c_warning)), S(known.refusal.get_header(c_warning)));
        // The refusal is a 401 without a new challenge, for all three alike.
        EXPECT_TRUE(r->refusal.get_header(c_www_authenticate).empty());
        EXPECT_EQ(r->removal_first, known.removal_first);
        EXPECT_EQ(r->removal_second, known.removal_second);
    }
    str known_challenge = known.challenge.get_header(c_www_authenticate);
    str unknown_challenge = unknown.challenge.get_header(c_www_authenticate);
    str sender_challenge = sender.challenge.get_header(c_www_authenticate);
    // Only the realms are compared, since the nonces differ from challenge to challenge and the
    // whole header could not be equal. A different or empty realm would give the unknown account
    // away.
    EXPECT_EQ(S(find_param_value(unknown_challenge.rest_from_word(1, str::lws), c_realm, ',')),
              S(find_param_value(known_challenge.rest_from_word(1, str::lws), c_realm, ',')));
    EXPECT_EQ(S(find_param_value(sender_challenge.rest_from_word(1, str::lws), c_realm, ',')),
              S(find_param_value(known_challenge.rest_from_word(1, str::lws), c_realm, ',')));
    EXPECT_TRUE(log.contains("REGISTER from unknown account sip:40@pbx.test answered as a wrong password"));
    // Even the right password of someone else opens nothing.
    EXPECT_FALSE(record("reg-unknown").found);
    EXPECT_TRUE(log.contains("REGISTER for unknown account sip:40@pbx.test answered as a wrong password"));

    // A record that was never accepted is still reported with RegisterExpires when it goes,
    // because the control side was asked for its policy and knows the Call-ID.
    remove_registration(str("reg-unknown"));
    EXPECT_EQ(reg_ins.count(str("reg-unknown")), 0u);
    std::vector<std::string> e = events();
    EXPECT_EQ(message_values(e, "RegisterExpires")["Call-ID"], "reg-unknown");
}

// A flood of new Call-IDs leaves one challenged or refused record per
// Call-ID for 15 s: beyond the bound the record challenged first goes first,
// an accepted registration never, and the bound is logged once.
TEST_F(Registrar, UnprovenRecordsAreBoundedOldestFirst) {
    log_capture log;
    register_fully("reg-phone");
    ASSERT_TRUE(record("reg-phone").accepted);
    // Three more than the bound, so exactly flood-0, flood-1 and flood-2 must be pushed out and
    // flood-3 becomes the oldest one left.
    const int flood = max_unproven_registrations + 3;
    for (int i = 0; i < flood; i++) {
        std::string call_id = "flood-" + std::to_string(i);
        receive(reg(1, call_id.c_str()));
        // Every third one names a known account (a wrong password to come),
        // the others unknown ones.
        policy(call_id.c_str(), i % 3 == 0);
        // Answers and messages are thrown away during the loop so that the captures do not grow
        // with thousands of entries.
        answers().clear();
        if (i % 512 == 0) events();
    }
    events();
    EXPECT_EQ(unproven_registrations_size(), max_unproven_registrations);
    for (int i = 0; i < 3; i++) EXPECT_EQ(reg_ins.count(B("flood-" + std::to_string(i))), 0u) << i;
    for (int i : {3, 4, flood - 1}) EXPECT_EQ(reg_ins.count(B("flood-" + std::to_string(i))), 1u) << i;
    // The phone registered before the whole flood and would be the first to go if accepted records
    // were counted.
    EXPECT_TRUE(record("reg-phone").accepted);
    // The limit is passed three times in the loop but logged once.
    EXPECT_EQ(log.count("Unproven registrations reached their limit of 8192, oldest go first"), 1);

    // A record that passes its challenge leaves the queue (its challenge
    // took the place of flood-3): it is never the one removed, and a record
    // that is removed leaves the queue too.
    receive(reg(1, "late"));
    policy("late");
    sip_packet challenge = last_answer();
    ASSERT_EQ(challenge.status, 401);
    message_spec m = reg(2, "late");
    m.extra += authorization(challenge);
    receive(m);
    decide("late", 2, 200, "Ok", 300);
    EXPECT_EQ(last_answer().status, 200);
    EXPECT_EQ(reg_ins.count(str("flood-3")), 0u);
    // The bound was full, "late" took a place by pushing out flood-3 and gave it back by passing
    // its challenge, which leaves one place free.
    EXPECT_EQ(unproven_registrations_size(), max_unproven_registrations - 1);
    remove_registration(str("flood-4"));
    EXPECT_EQ(unproven_registrations_size(), max_unproven_registrations - 2);
    // Two places are free now. more-0 and more-1 fill them, more-2 pushes out flood-5 and more-3
    // flood-6, so flood-7 is the oldest left and the count is at the bound again.
    for (int i = 0; i < 4; i++) {
        std::string call_id = "more-" + std::to_string(i);
        receive(reg(1, call_id.c_str()));
        policy(call_id.c_str(), false);
        answers().clear();
    }
    EXPECT_TRUE(record("late").accepted);
    EXPECT_TRUE(record("reg-phone").accepted);
    EXPECT_EQ(reg_ins.count(str("flood-5")), 0u);
    EXPECT_EQ(reg_ins.count(str("flood-6")), 0u);
    EXPECT_EQ(reg_ins.count(str("flood-7")), 1u);
    EXPECT_EQ(unproven_registrations_size(), max_unproven_registrations);
    events();
}

TEST_F(Registrar, PolicyFoundIsExactlyTrueChallengeRefreshAnyCase) {
    // The envelopes are written by hand here because the policy() helper takes a bool and cannot
    // produce other spellings of true.
    receive(reg(1));
    events();
    // Empties the command queue under its lock, so that the drain below handles just the envelope
    // written here.
    srv_queue_mutex.lock();
    srv_queue.clear();
    srv_queue_mutex.unlock();
    send_srv_soap(str("<sns:SetRegisterPolicy><CallID>reg-1</CallID><Found>True</Found><Realm>x</Realm>"
                      "<ChallengeRefresh>TRUE</ChallengeRefresh></sns:SetRegisterPolicy>"));
    pbxsrv_soap();
    // The policy counts as received although the account does not: the request must not go on
    // waiting, it gets its challenge.
    EXPECT_TRUE(record().policy_known);
    EXPECT_FALSE(record().found);
    EXPECT_FALSE(record().found);
    EXPECT_EQ(last_answer().status, 401);   // not found: challenged as a wrong password

    receive(reg(2, "reg-2"));
    send_srv_soap(str("<sns:SetRegisterPolicy><CallID>reg-2</CallID><Found>true</Found><Realm>r&amp;1</Realm>"
                      "<ChallengeRefresh>TRUE</ChallengeRefresh></sns:SetRegisterPolicy>"));
    pbxsrv_soap();
    // "true" in lower case is the spelling that Found accepts, while ChallengeRefresh takes "TRUE"
    // as well.
    EXPECT_TRUE(record("reg-2").found);
    EXPECT_TRUE(record("reg-2").challenge_refresh);
    // The realm is unescaped on the way in, so "r&amp;1" is stored as "r&1".
    EXPECT_EQ(S(record("reg-2").realm), "r&1");
}

TEST_F(Registrar, DigestExchangeThenDecisionThen200WithDate) {
    receive(reg(1));
    policy("reg-1");
    sip_packet challenge = last_answer();
    ASSERT_EQ(challenge.status, 401);
    events();

    message_spec m = reg(2);
    m.extra += authorization(challenge);
    m.extra += "User-Agent: Phone <1> & co\r\nSupported: replaces, gruu\r\n";
    receive(m);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(removal_in(), 1);   // the decision must come first
    // A passed check gives the record a credit of requests that need no new check. The amount is
    // not fixed, so the test accepts a range.
    EXPECT_GE(record().auth_credit, 95);
    EXPECT_LE(record().auth_credit, 158);
    std::vector<std::string> e = events();
    ASSERT_EQ(count_messages(e, "RegisterRequest"), 1);
    values r = message_values(e, "RegisterRequest");
    EXPECT_EQ(r["Transport"], "udp:127.0.0.1:5070");
    // Absent and empty look the same through [], so this says only that a REGISTER names no event.
    // The count() checks below are stricter and need names not yet read with [].
    EXPECT_EQ(r["Event"], "");
    EXPECT_EQ(r["Call-ID"], "reg-1");
    EXPECT_EQ(r["CSeq"], "2");
    EXPECT_EQ(r["Expires"], "300");
    EXPECT_EQ(r["Contact"], "<sip:40@127.0.0.1:5070>");
    // The helper gives back the unescaped text, so this shows that markup characters survive the
    // trip through the envelope.
    EXPECT_EQ(r["UserAgent"], "Phone <1> & co");
    EXPECT_EQ(r["Supported"], "replaces, gruu");
    EXPECT_EQ(r.count("Instance"), 0u);
    EXPECT_EQ(r.count("Parameters"), 0u);
    EXPECT_EQ(r.count("Body"), 0u);

    decide("reg-1", 2, 200, "Ok", 300);
    sip_packet ok = last_answer();
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.cseq, 2u);
    int granted = contact_expires(ok);
    // The expiry in the answer may lie up to two seconds on either side of the 300 that were
    // granted.
    EXPECT_GE(granted, 298);
    EXPECT_LE(granted, 302);
    // The Contact goes back without the device's parameters.
    EXPECT_EQ(S(ok.contact[0].uri().print()), "sip:40@127.0.0.1:5070");
    str date = ok.get_header(str("Date"));
    // A date such as "Sun, 06 Nov 1994 08:49:37 GMT" has 29 characters. The header appears here
    // because this request had its credentials checked.
    EXPECT_EQ(date.length(), 29) << S(date);
    EXPECT_EQ(S(date.right(4)), " GMT");
    // The granted 300 seconds plus 15 of grace, so a refresh that comes slightly late still finds
    // its record.
    EXPECT_EQ(removal_in(), 315);
    EXPECT_TRUE(record().accepted);
}

TEST_F(Registrar, UnchangedRefreshIsAnsweredAtOnceAndOnlyReported) {
    register_fully();
    // Carries no credentials: the credit from the first registration pays for it. Nobody calls
    // decide() either, since the registrar answers by itself and reports the refresh as RRU.
    message_spec refresh = reg(3);
    receive(refresh);
    sip_packet ok = last_answer();
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.get_header(str("Date")).empty());   // no fresh check
    std::vector<std::string> e = events();
    EXPECT_EQ(count_messages(e, "RegisterRequest"), 0);
    values rru = message_values(e, "RRU");
    EXPECT_EQ(rru["Call-ID"], "reg-1");
    EXPECT_EQ(rru["CSeq"], "3");
    EXPECT_EQ(rru["Expires"], "300");

    // Asking for more than the maximum: the expiry is no part of what makes a
    // refresh unchanged, and the registrar clamps it itself.
    receive(reg(5, "reg-1", "10000"));
    ok = last_answer();
    EXPECT_EQ(count_messages(events(), "RRU"), 1);
    // The 10000 asked for are cut to the 360 of s_max_expires, give or take two seconds. The timer
    // follows the cut value: 360 + 15 = 375.
    EXPECT_GE(contact_expires(ok), 358);
    EXPECT_LE(contact_expires(ok), 362);
    EXPECT_EQ(removal_in(), 375);

    // A new User-Agent is a change the control side decides.
    message_spec changed = reg(6, "reg-1", "10000");
    changed.extra += "User-Agent: Other/2\r\n";
    receive(changed);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(count_messages(events(), "RegisterRequest"), 1);
}

TEST_F(Registrar, UnregisterIsNeverAnUnchangedRefresh) {
    register_fully();
    // Everything but the expiry equals the accepted request. If it passed as an unchanged refresh,
    // the registrar would extend the binding that the phone wants to end.
    receive(reg(3, "reg-1", "0"));
    EXPECT_TRUE(answers().empty());
    values r = message_values(events(), "RegisterRequest");
    EXPECT_EQ(r["Expires"], "0");
    decide("reg-1", 3, 200, "Ok", 0);
    sip_packet ok = last_answer();
    EXPECT_EQ(ok.status, 200);
    // With nothing granted there is no binding to list, and the timer is due at once.
    EXPECT_TRUE(ok.contact.empty());
    EXPECT_EQ(removal_in(), 0);
    // The test removes the record itself instead of waiting for the timer.
    remove_registration(str("reg-1"));
    EXPECT_EQ(message_values(events(), "RegisterExpires")["Call-ID"], "reg-1");
    EXPECT_TRUE(reg_ins.empty());
    // The index by source address has to lose its entry together with the record, or it would name
    // a registration that no longer exists.
    EXPECT_TRUE(ipadr2regs.empty());
}

// RFC 3261 10.2.2 and 10.3: "Contact: *" with Expires 0 is challenged like
// any REGISTER and then removes every binding of its address-of-record
// (the To URI), each reported with RegisterExpires; bindings of other
// addresses stay. Its own record goes with the 200, which has no Contact.
TEST_F(Registrar, WildcardRemovesEveryBindingOfTheAddressOfRecord) {
    register_fully("reg-1");
    register_fully("reg-2");
    // Built by hand because reg() always speaks for extension 40. Record and index entry are both
    // needed, as a real registration has both.
    reg_in& other = reg_ins[str("reg-41")];
    other.call_id = str("reg-41");
    other.to = sip_address(str("<sip:41@pbx.test>;tag=t41"));
    other.accepted = true;
    ipadr2regs.insert(str("udp:127.0.0.1:5071"), str("reg-41"), str("41"));
    events();

    message_spec wild = reg(1, "wild-1", "0");
    wild.contact = "*";
    receive(wild);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(count_messages(events(), "GetRegisterPolicy"), 1);
    policy("wild-1");
    sip_packet challenge = last_answer();
    ASSERT_EQ(challenge.status, 401);
    // An unproven wildcard must leave the bindings alone; they go only after the credentials have
    // passed.
    EXPECT_TRUE(reg_ins.count(str("reg-1")) && reg_ins.count(str("reg-2")));

    message_spec proven = reg(2, "wild-1", "0");
    proven.contact = "*";
    proven.extra += authorization(challenge);
    receive(proven);
    // The answer is there without decide(): the registrar settles a wildcard itself, and the
    // control side learns of it through the RegisterExpires messages.
    sip_packet ok = last_answer();
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.contact.empty());
    std::vector<std::string> e = events();
    EXPECT_EQ(count_messages(e, "RegisterRequest"), 0);
    std::vector<std::string> expired;
    for (const std::string& envelope : e)
        if (envelope.find("RegisterExpires") != std::string::npos)
            expired.push_back(link_test::element(envelope, "Call-ID"));
    // Only the removed bindings are listed. The wildcard's own record still exists at this point
    // with its timer at 0, and is reported when it is removed below.
    EXPECT_EQ(expired, (std::vector<std::string>{"reg-1", "reg-2"}));
    EXPECT_FALSE(reg_ins.count(str("reg-1")) || reg_ins.count(str("reg-2")));
    EXPECT_TRUE(reg_ins.count(str("reg-41")));
    EXPECT_EQ(removal_in("wild-1"), 0);
    remove_registration(str("wild-1"));
    EXPECT_EQ(message_values(events(), "RegisterExpires")["Call-ID"], "wild-1");
    // reg-41 is left in both containers. It is then cleared by hand, so that the second half
    // starts empty.
    EXPECT_EQ(reg_ins.size(), 1u);
    EXPECT_EQ(ipadr2regs.size(), 1u);
    reg_ins.clear();
    ipadr2regs.clear();

    // A wrong password removes nothing.
    register_fully("reg-3");
    message_spec guess = reg(1, "wild-2", "0");
    guess.contact = "*";
    receive(guess);
    policy("wild-2");
    challenge = last_answer();
    guess = reg(2, "wild-2", "0");
    guess.contact = "*";
    guess.extra += authorization(challenge, "wrong");
    receive(guess);
    // The exact refusal does not matter here, only that it is no success and that reg-3 stays.
    EXPECT_NE(last_answer().status, 200);
    EXPECT_TRUE(reg_ins.count(str("reg-3")));
    EXPECT_EQ(count_messages(events(), "RegisterExpires"), 0);
}

TEST_F(Registrar, TheCreditRunsOutAndTheNextRequestIsCheckedAgain) {
    register_fully();
    // Sets the credit to its last request directly, as the real amount varies and would need about
    // a hundred refreshes to use up.
    record().auth_credit = 1;
    receive(reg(3));
    EXPECT_EQ(last_answer().status, 200);   // the last request of the credit
    events();
    receive(reg(4));
    sip_packet challenge = last_answer();
    EXPECT_EQ(challenge.status, 401);
    // The new challenge shortens the life of the accepted record from 315 seconds to 15: the phone
    // must prove itself within that time to keep its binding.
    EXPECT_EQ(removal_in(), 15);
    message_spec m = reg(5);
    m.extra += authorization(challenge);
    receive(m);
    // A checked request always goes to the control side.
    EXPECT_EQ(count_messages(events(), "RegisterRequest"), 1);
    decide("reg-1", 5, 200, "Ok", 300);
    EXPECT_FALSE(last_answer().get_header(str("Date")).empty());
}

TEST_F(Registrar, WrongPasswordIsRefused) {
    receive(reg(1));
    policy("reg-1");
    sip_packet challenge = last_answer();
    message_spec m = reg(2);
    // Nonce and realm are right and only the password differs, so the refusal comes from the
    // response hash.
    m.extra += authorization(challenge, "guess");
    receive(m);
    sip_packet refused = last_answer();
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.get_header(c_www_authenticate).empty());
    EXPECT_EQ(removal_in(), 15);
    EXPECT_EQ(count_messages(events(), "RegisterRequest"), 0);
    EXPECT_FALSE(record().accepted);
}

TEST_F(Registrar, ControlSideRefusals) {
    // The control side's code and reason go to the device unchanged. Of these codes, 403 and 486
    // also get a Retry-After of an hour, and 503 gets none.
    struct {
        int code;
        const char* reason;
        bool retry_after;
    } cases[] = {{403, "Forbidden", true}, {486, "Busy Here", true}, {503, "Service Unavailable", false}};
    int n = 0;
    for (auto& c : cases) {
        std::string id = "ref-" + std::to_string(n++);
        receive(reg(1, id.c_str()));
        policy(id.c_str());
        sip_packet challenge = last_answer();
        message_spec m = reg(2, id.c_str());
        m.extra += authorization(challenge);
        receive(m);
        events();
        decide(id.c_str(), 2, c.code, c.reason, 0);
        sip_packet a = last_answer();
        EXPECT_EQ(a.status, c.code);
        EXPECT_EQ(S(a.reason), c.reason);
        EXPECT_EQ(S(a.get_header(c_retry_after)), c.retry_after ? "3600" : "");
        // A refusal does not extend the short timer set while the request waited, so the record
        // goes within a second.
        EXPECT_EQ(removal_in(id.c_str()), 1);
    }
}

TEST_F(Registrar, DecisionsForUnknownRequestsAreLogged) {
    log_capture log;
    register_fully();
    // No request with CSeq 99 is waiting, so there is no packet to answer and the decision ends in
    // the log.
    decide("reg-1", 99, 200, "Ok", 300);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(log.count("RegisterResponse 99 not found"), 1);
    decide("gone", 1, 200, "Ok", 300);
    EXPECT_EQ(log.count("RegisterResponse: Can't find Call-ID gone"), 1);
    policy("gone");
    EXPECT_EQ(log.count("SetRegisterPolicy: Call-ID not found"), 1);
    remove_registration(str("gone"));
    EXPECT_EQ(log.count("Cannot find registration gone"), 1);
    // Missing values read as Code 200, CSeq 0 and Expires 0.
    send_srv_soap(str("<sns:RegisterResponse><CallID>reg-1</CallID></sns:RegisterResponse>"));
    pbxsrv_soap();
    EXPECT_EQ(log.count("RegisterResponse 0 not found"), 1);
}

TEST_F(Registrar, TenRequestsAtMostWaitForTheDecision) {
    log_capture log;
    register_fully();
    // Enough credit for all eleven requests; a challenge in between would keep one out of the
    // decision queue.
    record().auth_credit = 50;
    for (unsigned cseq = 10; cseq < 21; cseq++) {
        message_spec m = reg(cseq, "reg-1", "0");   // never an unchanged refresh
        receive(m);
    }
    EXPECT_EQ(log.count("11 registration messages pending"), 1);
    EXPECT_EQ(record().register_pending.size(), 10u);
    // Eleven requests came, CSeq 10 to 20. The oldest was dropped, so the queue starts with 11.
    EXPECT_EQ(record().register_pending.front().cseq, 11u);
}

TEST_F(Registrar, DeviceBehindNatGetsTheShortExpiryAndTheFlow) {
    message_spec m = reg(1);
    m.via = "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-n1;rport";
    m.contact = "<sip:40@10.0.0.5:5060>";
    receive(m, transport_udp, loopback(40000));
    policy("reg-1");
    sip_packet challenge = last_answer();
    m.cseq = 2;
    m.via = "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-n2;rport";
    m.extra += authorization(challenge);
    receive(m, transport_udp, loopback(40000));
    // The control side is offered the 30 seconds of s_nat_udp, not the 300 the device asked for,
    // so that refreshes keep the NAT mapping open.
    EXPECT_EQ(message_values(events(), "RegisterRequest")["Expires"], "30");
    EXPECT_TRUE(record().use_flow);

    // Requests to the device go to where it registered from.
    record().send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: no"));
    sip_packet notify = last_answer();
    // The packet is sent to the address the registration came from, while the request URI keeps
    // the private Contact that the device knows as its own.
    EXPECT_EQ(S(notify.outbound_proxy), "sip:127.0.0.1:40000;transport=udp");
    EXPECT_EQ(S(notify.request_uri.print()), "sip:40@10.0.0.5:5060");
}

TEST_F(Registrar, StreamFlowsFollowTheSettings) {
    // With s_nat_tcp set, a stream registration is cut from 300 to 180 and bound to its
    // connection. With it empty neither happens, unless the Contact carries a reg-id: then the
    // flow is used and the expiry stays at 300.
    struct {
        const char* nat_tcp;
        const char* contact;
        const char* expiry;
        bool flow;
    } cases[] = {
        {"180", "<sip:40@127.0.0.1:5072;transport=tcp>", "180", true},
        {"", "<sip:40@127.0.0.1:5072;transport=tcp>", "300", false},
        {"", "<sip:40@127.0.0.1:5072;transport=tcp>;reg-id=1", "300", true},
    };
    int n = 0;
    for (auto& c : cases) {
        settings.set(s_nat_tcp, c.nat_tcp);
        std::string id = "tcp-" + std::to_string(n++);
        // The connection must exist under the same key that receive() is given below, because the
        // record is entered in its list of registrations.
        sip_connections[str("127.0.0.1:5072")].key = str("127.0.0.1:5072");
        message_spec m = reg(1, id.c_str());
        m.via = "SIP/2.0/TCP 127.0.0.1:5072;branch=z9hG4bK-t" + std::to_string(n);
        m.contact = c.contact;
        receive(m, transport_tcp, loopback(5072), "127.0.0.1:5072");
        policy(id.c_str());
        sip_packet challenge = last_answer();
        m.cseq = 2;
        // Lengthens the branch, for example from z9hG4bK-t1 to z9hG4bK-t1b, so the second request
        // is a transaction of its own.
        m.via += "b";
        m.extra += authorization(challenge);
        receive(m, transport_tcp, loopback(5072), "127.0.0.1:5072");
        EXPECT_EQ(message_values(events(), "RegisterRequest")["Expires"], c.expiry) << c.contact;
        EXPECT_EQ(record(id.c_str()).use_flow, c.flow) << c.contact;
        // The connection lists the Call-ID exactly when the record uses the flow.
        EXPECT_EQ(sip_connections[str("127.0.0.1:5072")].registrations.count(str(id.c_str())), c.flow ? 1u : 0u);
        decide(id.c_str(), 2, 200, "Ok", 300);
        // The connection stays open at least as long as the binding.
        EXPECT_GE(sip_connections[str("127.0.0.1:5072")].idle_timeout, 298 + 8);
        answers().clear();
        remove_registration(str(id.c_str()));
        // Removing the record also takes it off the connection, which would otherwise go on naming
        // a registration that is gone.
        EXPECT_EQ(sip_connections[str("127.0.0.1:5072")].registrations.count(str(id.c_str())), 0u);
    }
}

TEST_F(Registrar, ThroughAProxyNoFlow) {
    message_spec m = reg(1);
    // Two Via entries mean that the packet came through a proxy. Its source address says nothing
    // about the device, so the expiry stays at 300 and no flow is set.
    m.via = "SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-p1;received=10.0.0.9, SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-x";
    receive(m, transport_udp, loopback(40001));
    policy("reg-1");
    sip_packet challenge = last_answer();
    m.cseq = 2;
    m.extra += authorization(challenge);
    receive(m, transport_udp, loopback(40001));
    EXPECT_EQ(message_values(events(), "RegisterRequest")["Expires"], "300");
    EXPECT_FALSE(record().use_flow);
}

TEST_F(Registrar, OutboundAndPathAreAnswered) {
    sip_connections[str("127.0.0.1:5061")].key = str("127.0.0.1:5061");
    sip_connections[str("127.0.0.1:5061")].tls = true;
    message_spec m = reg(1);
    m.via = "SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-o1";
    m.contact = "<sip:40@127.0.0.1:5061;transport=tls>;reg-id=1;+sip.instance=\"<urn:uuid:1>\"";
    m.extra += "Supported: outbound, path\r\nPath: <sip:edge.test;lr>\r\n";
    receive(m, transport_tls, loopback(5061), "127.0.0.1:5061");
    policy("reg-1");
    sip_packet challenge = last_answer();
    m.cseq = 2;
    m.extra += authorization(challenge);
    receive(m, transport_tls, loopback(5061), "127.0.0.1:5061");
    values r = message_values(events(), "RegisterRequest");
    EXPECT_EQ(r["Expires"], "300");   // outbound keeps the expiry
    EXPECT_EQ(r["Instance"], "<urn:uuid:1>");
    // The Path entry goes in front of the device's Contact in one comma-separated list, the order
    // in which later requests must travel.
    EXPECT_EQ(r["Contact"], "<sip:edge.test;lr>,<sip:40@127.0.0.1:5061;transport=tls>;reg-id=1;+sip.instance=\"<urn:uuid:1>\"");
    EXPECT_EQ(sip_connections[str("127.0.0.1:5061")].outbound, 1);
    decide("reg-1", 2, 200, "Ok", 300);
    sip_packet ok = last_answer();
    // Both extensions the device offered are confirmed: outbound as Require, path as Supported
    // together with the Path itself.
    EXPECT_EQ(S(ok.get_header(c_require)), "outbound");
    EXPECT_EQ(S(ok.get_header(c_supported)), "path");
    ASSERT_EQ(ok.path.size(), 1u);
    // The Contact goes back without reg-id and instance.
    EXPECT_EQ(ok.contact[0].get_param(str("reg-id")).length(), 0);

    // Loose routing through the Path hop; the flow carries it.
    record().send_message(str("MESSAGE"), str("<sip:40@pbx.test>"), str("<sip:41@pbx.test>"), str("m-1@pbx"),
                          str("text/plain"), str("hi"), {});
    sip_packet msg = last_answer();
    // The first hop has the lr parameter, so it goes into Route and the request URI stays the
    // device's Contact. Where the packet really goes is set by the flow, here the TLS connection.
    EXPECT_EQ(S(msg.request_uri.print()), "sip:40@127.0.0.1:5061;transport=tls");
    ASSERT_EQ(msg.route.size(), 1u);
    EXPECT_EQ(S(msg.route[0].uri().print()), "sip:edge.test;lr");
    EXPECT_FALSE(msg.strict_route);
    EXPECT_EQ(S(msg.outbound_proxy), "sip:127.0.0.1:5061;transport=tls");
}

TEST_F(Registrar, DialogSubscriptionWithResourceLists) {
    message_spec m = reg(1, "sub-1");
    m.method = "SUBSCRIBE";
    m.uri = "sip:41@pbx.test";
    m.to = "<sip:41@pbx.test>";
    // An assignment, not +=, so the Expires of 300 from reg() is dropped and the subscription asks
    // for 600.
    m.extra = "Event: Dialog ; x=1\r\nSupported: eventlist\r\nExpires: 600\r\nRecord-Route: <sip:rr.test;lr>\r\n";
    receive(m);
    policy("sub-1");
    sip_packet challenge = last_answer();
    m.cseq = 2;
    // Method and URI are part of the hash, so the defaults for REGISTER would not pass here.
    m.extra += authorization(challenge, "secret", "sip:41@pbx.test", "SUBSCRIBE");
    receive(m);
    values r = message_values(events(), "RegisterRequest");
    // The event name is put in lower case and cut from its parameters, so "Dialog ; x=1" arrives
    // as "dialog" and "x=1".
    EXPECT_EQ(r["Event"], "dialog");
    EXPECT_EQ(r["Parameters"], "x=1");
    // The 600 seconds go through although s_max_expires is 360.
    EXPECT_EQ(r["Expires"], "600");
    EXPECT_EQ(r["Contact"], "<sip:rr.test;lr>,<sip:40@127.0.0.1:5070>");
    decide("sub-1", 2, 200, "Ok", 600);
    sip_packet ok = last_answer();
    EXPECT_EQ(S(ok.get_header(c_require)), "eventlist");
    // A subscription gets its expiry in the Expires header and not as a Contact parameter.
    EXPECT_GE(ok.expires.to_int(), 598);
    ASSERT_EQ(ok.contact.size(), 1u);
    // The Contact names this side's own address, which is still written as placeholders when the
    // packet reaches the sender.
    EXPECT_EQ(S(ok.contact[0].print()), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");

    // A NOTIFY of the subscribed package stays in the subscription dialog.
    record("sub-1").send_notify(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    sip_packet n = last_answer();
    // Call-ID and tags are those of the subscription, so the phone can match the NOTIFY to it.
    // Compare NotificationsOutsideASubscription, where the Call-ID is a new one and To has no tag.
    EXPECT_EQ(S(n.call_id), "sub-1");
    EXPECT_EQ(S(n.get_header(c_subscription_state)).rfind("active;expires=", 0), 0u);
    EXPECT_FALSE(n.to.tag().empty());
    EXPECT_EQ(S(n.get_header(c_event)), "dialog");
}

TEST_F(Registrar, WebAddressPrefersHttps) {
    message_spec m = reg(1);
    // The http address comes first, so taking the first entry of the list would fail.
    m.extra += "WWW-Contact: <http://10.0.0.5/>, <https://10.0.0.5/>\r\n";
    receive(m);
    policy("reg-1");
    sip_packet challenge = last_answer();
    m.cseq = 2;
    m.extra += authorization(challenge);
    receive(m);
    EXPECT_EQ(message_values(events(), "RegisterRequest")["WWW"], "https://10.0.0.5/");

    message_spec other = reg(1, "reg-2");
    // Without a WWW-Contact header, the web address is taken from the https entry among the
    // Contacts.
    other.contact = "<sip:40@127.0.0.1:5070>, <https://10.0.0.6/ui>";
    receive(other);
    policy("reg-2");
    challenge = last_answer();
    other.cseq = 2;
    other.extra += authorization(challenge);
    receive(other);
    EXPECT_EQ(message_values(events(), "RegisterRequest")["WWW"], "https://10.0.0.6/ui");
}

TEST_F(Registrar, SourceOutsideTheTrustedListIsForbidden) {
    receive(reg(1));
    policy("reg-1", true, "192.0.2.0/24");
    sip_packet a = last_answer();
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(S(a.reason), "Forbidden");
    EXPECT_EQ(removal_in(), 15);
}

TEST_F(Registrar, NewPasswordTakesEffect) {
    receive(reg(1));
    policy("reg-1");
    sip_packet challenge = last_answer();
    // The password changes between the challenge and the credentials. The old nonce stays good,
    // and the check uses the password the record holds when the credentials arrive.
    srv_set_password(str("reg-1"), str("n3w"));
    srv_set_password(str("unknown"), str("x"));   // ignored
    pbxsrv_soap();
    EXPECT_EQ(S(record().auth_password), "n3w");
    message_spec m = reg(2);
    m.extra += authorization(challenge, "n3w");
    receive(m);
    // A RegisterRequest goes out only after a passed check, so it shows that the new password was
    // accepted.
    EXPECT_EQ(count_messages(events(), "RegisterRequest"), 1);
}

// Values from the network reach the control side as they were sent, and
// none of them can add or close an element of the envelope.
TEST_F(Registrar, NetworkValuesAreEscapedIntoTheEnvelope) {
    // Each value tries to close its own element and open another one. Should one succeed, the
    // message would show further names or a changed Expires.
    message_spec m = reg(1, "id<x>&'\"</Call-ID><Expires>0</Expires>");
    m.from = "\"</From><Found>true</Found>\" <sip:40@pbx.test>;tag=f<1>";
    m.contact = "<sip:40@127.0.0.1:5070>;x=\"</Contact>&\"";
    m.extra += "User-Agent: </UserAgent><sns:RegisterExpires>\r\n";
    m.content_type = "application/x";
    m.body = "<b>&amp;</b>";
    receive(m);
    std::vector<std::string> e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(link_test::message_names(e[0]), std::vector<std::string>{"GetRegisterPolicy"});
    values asked = message_values(e, "GetRegisterPolicy");
    EXPECT_EQ(asked["Call-ID"], m.call_id);
    EXPECT_EQ(asked["From"], m.from);

    // The same Call-ID now comes back in a command and must be unescaped to exactly the original
    // text, or the record would not be found.
    policy(m.call_id.c_str());
    sip_packet challenge = last_answer();
    m.cseq = 2;
    m.extra += authorization(challenge);
    receive(m);
    e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(link_test::message_names(e[0]), std::vector<std::string>{"RegisterRequest"});
    values r = message_values(e, "RegisterRequest");
    EXPECT_EQ(r["Call-ID"], m.call_id);
    EXPECT_EQ(r["From"], m.from);
    EXPECT_EQ(r["Contact"], m.contact);
    EXPECT_EQ(r["UserAgent"], "</UserAgent><sns:RegisterExpires>");
    EXPECT_EQ(r["Body"], m.body);
    // The Call-ID contains an Expires element of 0, yet the value read is the one from the real
    // header.
    EXPECT_EQ(r["Expires"], "300");

    // The unchanged refresh: RRU carries the same values escaped too.
    decide(m.call_id.c_str(), 2, 200, "Ok", 300);
    answers().clear();
    // The request still carries its old Authorization line, yet it counts as an unchanged refresh.
    m.cseq = 3;
    receive(m);
    e = events();
    ASSERT_EQ(e.size(), 1u);
    values rru = message_values(e, "RRU");
    EXPECT_EQ(rru["Call-ID"], m.call_id);
    EXPECT_EQ(rru["Body"], m.body);
}

TEST_F(Registrar, TapiRequestsInsideAnXTapiSubscription) {
    message_spec m = reg(1, "tapi-1");
    m.method = "SUBSCRIBE";
    m.extra = "Event: x-tapi\r\n";
    receive(m);
    policy("tapi-1");
    answers().clear();
    events();
    // Set by hand because the exchange stops at the challenge here, and receive_tapi_notify() is
    // called directly rather than through the dispatcher.
    record("tapi-1").event = str("x-tapi");
    sip_packet notify(B(dispatch_test::message_text({.method = "NOTIFY", .call_id = "tapi-1",
                                                     .content_type = "application/x-tapi",
                                                     .body = "<Action>Drop</Action>"})));
    // True means that the request was taken: it is answered with 200, and its body goes to the
    // control side as State. For another content type the result is false, as the last check
    // shows.
    EXPECT_TRUE(record("tapi-1").receive_tapi_notify(notify));
    EXPECT_EQ(last_answer().status, 200);
    values t = message_values(events(), "TAPI");
    EXPECT_EQ(t["Call-ID"], "tapi-1");
    EXPECT_EQ(t["State"], "<Action>Drop</Action>");
    sip_packet other(B(dispatch_test::message_text({.method = "NOTIFY", .call_id = "tapi-1",
                                                    .content_type = "text/plain", .body = "x"})));
    EXPECT_FALSE(record("tapi-1").receive_tapi_notify(other));
}

TEST_F(Registrar, NotificationsOutsideASubscription) {
    register_fully();
    answers().clear();
    record().send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: yes"));
    sip_packet first = last_answer();
    std::string cid = S(first.call_id);
    EXPECT_EQ(cid.size(), 12u);
    // Eight characters that vary, followed by "@pbx".
    EXPECT_EQ(cid.substr(8), "@pbx");
    EXPECT_EQ(S(first.get_header(c_subscription_state)), "terminated;reason=noresource");
    EXPECT_TRUE(first.to.tag().empty());
    // The exchange is the sender now, so the tag it gave itself as To in the registration stands
    // in From.
    EXPECT_EQ(S(first.from.tag()), S(record().to.tag()));
    EXPECT_EQ(S(first.request_uri.print()), "sip:40@127.0.0.1:5070");
    // The only hop is the Contact, which has no lr parameter. It becomes the request URI, and no
    // entry is left for Route.
    EXPECT_TRUE(first.strict_route);
    EXPECT_TRUE(first.route.empty());
    // The account's credentials travel with the request, ready for a device that challenges it.
    EXPECT_EQ(S(first.auth_user), "40");
    EXPECT_EQ(S(first.auth_pass), "secret");
    // The sequence numbers of the NOTIFY dialog are kept under its Call-ID and the tag, separated
    // by a space.
    ASSERT_EQ(dialog_cseqs.count(B(cid + " " + S(record().to.tag()))), 1u);

    record().send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: no"));
    // The second NOTIFY reuses the first one's Call-ID, so the record's notifications share one
    // dialog and one numbering.
    EXPECT_EQ(S(last_answer().call_id), cid);

    // The record's removal takes the NOTIFY dialog's numbering with it.
    remove_registration(str("reg-1"));
    EXPECT_TRUE(dialog_cseqs.empty());
}

TEST_F(Registrar, StrictRouteAndEmptyRouteSet) {
    log_capture log;
    // Here record() is meant to create the record, since no request with this Call-ID was
    // received.
    reg_in& r = record("manual");
    r.call_id = str("manual");
    // The first hop has no lr parameter and is therefore a strict router: it takes the request
    // URI, and the device's own address moves into Route.
    r.route_set = {sip_address(str("<sip:proxy.test>")), sip_address(str("<sip:40@192.0.2.7>"))};
    sip_packet request(m_message, sip_address(str("<sip:41@pbx.test>;tag=1")), sip_address(str("<sip:40@pbx.test>")),
                       str("x@pbx"), str());
    r.send_request(request);
    sip_packet sent = last_answer();
    EXPECT_EQ(S(sent.request_uri.print()), "sip:proxy.test");
    ASSERT_EQ(sent.route.size(), 1u);
    EXPECT_EQ(S(sent.route[0].uri().print()), "sip:40@192.0.2.7");
    EXPECT_TRUE(sent.strict_route);

    // Without any hop there is no address to send to, so the request is dropped with a log line.
    r.route_set.clear();
    r.send_request(request);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(log.count("Empty Route set, not sending NOTIFY"), 1);
}

TEST_F(Registrar, MessagesGetATagAndTheirHeaders) {
    register_fully();
    answers().clear();
    // The map sorts by name, so X-A leads although X-B is given first, and the headers go out in
    // that order.
    std::map<str, str> extra{{str("X-B"), str("2")}, {str("X-A"), str("1")}};
    record().send_message(str("MESSAGE"), str("<sip:40@pbx.test>"), str("<sip:41@pbx.test>"), str("m-1@pbx"),
                          str("text/plain"), str("hello"), extra);
    sip_packet m = last_answer();
    // The From text was passed without a tag, so the tag was added on the way out.
    EXPECT_FALSE(m.from.tag().empty());
    EXPECT_EQ(S(m.cseq_method), "MESSAGE");
    EXPECT_EQ(S(m.get_header(str("X-A"))), "1");
    ASSERT_GE(m.headers.size(), 2u);
    EXPECT_EQ(S(m.headers[0].name), "X-A");
    ASSERT_EQ(m.bodies.size(), 1u);
    EXPECT_EQ(S(m.bodies[0]), "hello");
}

TEST_F(Registrar, PolicyThatNeverComes) {
    receive(reg(1));
    EXPECT_EQ(removal_in(), 15);
    events();
    remove_registration(str("reg-1"));   // the timer fired
    EXPECT_EQ(count_messages(events(), "RegisterExpires"), 1);
    log_capture log;
    // The policy comes after its record has gone. It must neither create a new record nor cause an
    // answer.
    policy("reg-1");
    EXPECT_EQ(log.count("SetRegisterPolicy: Call-ID not found"), 1);
    EXPECT_TRUE(answers().empty());
}

TEST_F(Registrar, StatusLines) {
    register_fully();
    EXPECT_EQ(S(record().status_line()), "\r\nr=1/n=0/sp=0/rp=0/nc=0");
    // With a single registration the listing of all records equals that record's own line.
    EXPECT_EQ(S(print_reg_ins()), "\r\nr=1/n=0/sp=0/rp=0/nc=0");
}

TEST_F(Registrar, PasswordForAHeldPublication) {
    // The password arrives for a publication this side does not know. A record is made for it with
    // the credentials stored, and its timer is already running.
    srv_send_password(str("p-1"), str("40"), str("pw"));
    pbxsrv_soap();
    ASSERT_EQ(publishers.count(str("p-1")), 1u);
    EXPECT_EQ(S(publishers[str("p-1")].held.user), "40");
    EXPECT_EQ(S(publishers[str("p-1")].held.password), "pw");
    // Nothing is held: the record does not stay.
    EXPECT_TRUE(publishers[str("p-1")].expiry.is_running());
    EXPECT_TRUE(answers().empty());
}

// What a device may send wrong: every case ends in an answer or a record
// that the removal timer takes, never in a crash or a binding that stays.
TEST_F(Registrar, BadRequestsEndInAnswersOrTimers) {
    message_spec none = reg(1, "bad-1");
    // A REGISTER without any Contact gets a 500, and as the count below shows, no record is left
    // behind.
    none.contact = "";
    receive(none);
    EXPECT_EQ(last_answer().status, 500);
    // "Contact: *" with an expiry other than 0 is refused before any record.
    message_spec star = reg(1, "bad-2", "300");
    star.contact = "*";
    receive(star);
    EXPECT_EQ(last_answer().status, 400);
    EXPECT_EQ(reg_ins.count(str("bad-1")) + reg_ins.count(str("bad-2")), 0u);

    // Expiry texts that are no numbers reach the control side as they are;
    // they are not unchanged refreshes.
    struct {
        const char* id;
        const char* expires;
        const char* contact;
    } cases[] = {{"bad-3", "abc", "<sip:40@127.0.0.1:5070>"},
                 {"bad-4", "99999999999999999999", "<sip:40@127.0.0.1:5070>"},
                 {"bad-5", "", "<sip:40@127.0.0.1:5070>;expires=-5"},
                 {"bad-6", "300", "<sip:40@127.0.0.1:5070;transport=udp>;expires=<x>"}};
    for (auto& c : cases) {
        message_spec m = reg(1, c.id, c.expires);
        m.contact = c.contact;
        receive(m);
        policy(c.id);
        sip_packet challenge = last_answer();
        ASSERT_EQ(challenge.status, 401) << c.id;
        m.cseq = 2;
        m.extra += authorization(challenge);
        receive(m);
        values r = message_values(events(), "RegisterRequest");
        EXPECT_EQ(r["__present"], "1") << c.id;
        // The request waits for its decision, so its record has the usual short timer whatever the
        // expiry text was.
        EXPECT_EQ(removal_in(c.id), 1) << c.id;
    }

    // A flood of new Call-IDs: one question each, and each record goes with
    // its timer even when no answer ever comes.
    for (int i = 0; i < 200; i++) receive(reg(1, ("flood-" + std::to_string(i)).c_str()));
    EXPECT_EQ(count_messages(events(), "GetRegisterPolicy"), 200);
    for (int i = 0; i < 200; i++) {
        std::string id = "flood-" + std::to_string(i);
        // 14 once a second has passed since the first of them was armed (a
        // loaded machine, the sanitizers).
        EXPECT_NEAR(removal_in(id.c_str()), 15, 1);
        remove_registration(B(id));
    }
    for (auto& c : cases) remove_registration(str(c.id));
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
    // The 200 of the flood and the four cases. bad-1 and bad-2 were refused before they had a
    // record, so they have nothing to report.
    EXPECT_EQ(count_messages(events(), "RegisterExpires"), 204);
}

namespace {

// The expiry timer of a record whose request waits for the call-control
// half's decision does not remove it: the decision, when it comes, is
// answered. A record with nothing waiting goes when its timer says so.
TEST_F(Registrar, PendingDecisionKeepsTheRecordUntilItComes) {
    receive(reg(1));
    policy("reg-1");
    sip_packet challenge = last_answer();
    message_spec m = reg(2);
    m.extra += authorization(challenge);
    receive(m);
    ASSERT_EQ(record().register_pending.size(), 1u);
    events();
    // Calls the timer's handler directly, so the test does not have to wait.
    registration_timer_due(str("reg-1"));   // the 1 s timer fires before the decision
    ASSERT_EQ(reg_ins.count(str("reg-1")), 1u);
    // The timer was set again instead of removing the record; without the record the decision
    // below would find no request to answer.
    EXPECT_GE(removal_in(), 30);   // kept for the device's transaction
    std::vector<std::string> e = events();
    EXPECT_EQ(count_messages(e, "RegisterExpires"), 0);

    // The device repeats the request meanwhile: absorbed, not decided twice.
    receive(m);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(count_messages(events(), "RegisterRequest"), 0);
    EXPECT_EQ(record().register_pending.size(), 1u);

    decide("reg-1", 2, 200, "Ok", 300);
    EXPECT_EQ(last_answer().status, 200);
    EXPECT_EQ(removal_in(), 315);

    // Nothing waits any more: the timer removes the record.
    registration_timer_due(str("reg-1"));
    EXPECT_EQ(reg_ins.count(str("reg-1")), 0u);
    EXPECT_TRUE(ipadr2regs.empty());
}

// A flood of new Call-IDs, each waiting for its policy: beyond the bound the
// record that has waited longest goes (with its RegisterExpires), the newest
// stay, and an answered policy leaves the queue.
TEST_F(Registrar, RecordsWaitingForTheirPolicyAreBounded) {
    log_capture log;
    // Three more than the bound, so flood-0 to flood-2 must go and exactly the bound is left.
    const int total = max_policy_waits + 3;
    for (int i = 0; i < total; i++) receive(reg(1, ("flood-" + std::to_string(i)).c_str()));
    EXPECT_EQ(policy_waits_size(), max_policy_waits);
    EXPECT_EQ((int)reg_ins.size(), max_policy_waits);
    for (int i = 0; i < 3; i++) EXPECT_EQ(reg_ins.count(B("flood-" + std::to_string(i))), 0u) << i;
    EXPECT_EQ(reg_ins.count(B("flood-" + std::to_string(total - 1))), 1u);
    // The line names the record removed, so this text can match only the first of the three
    // removals.
    EXPECT_EQ(log.count(std::to_string(max_policy_waits) + " registrations wait for their policy, removing flood-0"), 1);
    // Each removal took its index entry along.
    EXPECT_EQ((int)ipadr2regs.size(), max_policy_waits);
    std::vector<std::string> e = events();
    EXPECT_EQ(count_messages(e, "RegisterExpires"), 3);

    // Honest traffic: an answered policy frees its place at once.
    policy(("flood-" + std::to_string(total - 1)).c_str());
    EXPECT_EQ(last_answer().status, 401);
    EXPECT_EQ(policy_waits_size(), max_policy_waits - 1);
    // The last record has left the queue already through its policy, so removing it changes
    // nothing there; the others bring the count down to 0.
    for (int i = 3; i < total; i++) remove_registration(B("flood-" + std::to_string(i)));
    EXPECT_EQ(policy_waits_size(), 0);
    EXPECT_TRUE(ipadr2regs.empty());
}

// Thousands of registrations behind one address (a proxy, a NAT): the
// record of a request is found by its key and Call-ID, the records of one
// user by key and user, without looking at the others.
TEST_F(Registrar, IndexBySourceFindsOneRecordAmongMany) {
    // Records and index are filled directly, without 3000 digest exchanges. The users run from
    // 1000 to 3999, so user 1017 belongs to many-17.
    for (int i = 0; i < 3000; i++) {
        std::string id = "many-" + std::to_string(i);
        reg_in& r = reg_ins[B(id)];
        r.call_id = B(id);
        r.from = sip_address(B("<sip:" + std::to_string(1000 + i) + "@pbx.test>"));
        // No user is given to insert(), yet of_user() finds the record by it below: the user comes
        // from the record's From, which is set before.
        ipadr2regs.insert(str("udp:127.0.0.1:5070"), B(id));
    }
    EXPECT_EQ(ipadr2regs.count(str("udp:127.0.0.1:5070")), 3000u);
    EXPECT_TRUE(ipadr2regs.contains(str("udp:127.0.0.1:5070"), str("many-2999")));
    EXPECT_EQ(ipadr2regs.of_user(str("udp:127.0.0.1:5070"), str("1017")), std::vector<str>{str("many-17")});
    EXPECT_TRUE(ipadr2regs.of_user(str("udp:127.0.0.1:5071"), str("1017")).empty());
    EXPECT_TRUE(ipadr2regs.erase(str("udp:127.0.0.1:5070"), str("many-17")));
    // A second erase reports false, so a caller can tell whether the entry was there.
    EXPECT_FALSE(ipadr2regs.erase(str("udp:127.0.0.1:5070"), str("many-17")));
    // The lookup by user has to forget the record as well, not just the lookup by Call-ID.
    EXPECT_TRUE(ipadr2regs.of_user(str("udp:127.0.0.1:5070"), str("1017")).empty());
    EXPECT_EQ(ipadr2regs.size(), 2999u);
}

}  // namespace

TEST_F(Registrar, WaitingQueuesExistOnlyWhileRequestsWait) {
    receive(reg(1));
    // The queues are made on first use and given up when empty, so the many idle records do not
    // each carry them.
    EXPECT_TRUE(record().policy_pending.is_made());
    EXPECT_EQ(record().policy_pending.size(), 1u);
    EXPECT_FALSE(record().register_pending.is_made());
    policy("reg-1");
    EXPECT_FALSE(record().policy_pending.is_made());
    sip_packet challenge = last_answer();
    ASSERT_EQ(challenge.status, 401);
    message_spec m = reg(2);
    m.extra += authorization(challenge);
    receive(m);
    EXPECT_TRUE(record().register_pending.is_made());
    EXPECT_EQ(record().register_pending.front().cseq, 2u);
    decide("reg-1", 2, 200, "Ok", 300);
    EXPECT_EQ(last_answer().status, 200);
    EXPECT_FALSE(record().register_pending.is_made());
    // No NOTIFY was sent, so the Call-IDs for notifications were not made either.
    EXPECT_FALSE(record().notify_call_ids.is_made());
    EXPECT_TRUE(record().expiry_timer.is_running());
    EXPECT_EQ(record().status_line(), "\r\nr=1/n=0/sp=0/rp=0/nc=0");   // the nonce is spent
}
