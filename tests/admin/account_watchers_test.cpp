// Dialog records of an account and the publication to its watchers.
// They run with the administration's tests: a publication also raises the
// web clients' call-state version (admin/call_state_change.h), which they
// read through the frame's wiring.
#include <gtest/gtest.h>

#include "admin/call_state_change.h"
#include "config/table.h"
#include "messaging/account_watchers.h"
#include "calls/call_ivr.h"
#include "messaging/dialog_records.h"
#include "../messaging/watch_fixture.h"

using namespace watch_test;

namespace {

// Follows a call from the tables to the messages sent out: call objects, service flags and CO
// lines become dialog records, and notify_account_watchers turns these into bodies for the
// account's subscriptions. A test adds calls and registrations, publishes, and takes the sent
// messages with take_notifies, which empties the list so that the next check sees only newer ones.
// Between publications the lamps table remembers the account, and each dialog subscription keeps
// its own version in its "dv" cell, so the order of the calls within a test matters.
class account_watchers_test : public watch_fixture {};

TEST_F(account_watchers_test, cobj_record_follows_the_state_table) {
    struct row {
        const char* state;
        const char* caller_direction;
        const char* caller_state;
        const char* callee_direction;
        const char* callee_state;
    } rows[] = {
        {"connected", "recipient", "on", "recipient", "on"},
        {"ringback", "recipient", "on", "recipient", "on"},
        {"alerting", "initiator", "on", "recipient", "pickup"},
        {"onhold", "initiator", "hold", "recipient", "on"},
        {"holding", "initiator", "on", "recipient", "hold"},
        {"released", "recipient", "off", "recipient", "off"},
    };
    // Reads one call from both ends, with a40 as caller and a41 as callee. The hold states mirror
    // each other: "onhold" puts the hold on the caller's record, "holding" on the callee's. Calls
    // of earlier rounds stay in the table, but the record is asked for by call object id, so they
    // do not mix.
    for (const row& r : rows) {
        int k = add_call(r.state, {a40, a41}, "\"Forty\" <sip:40@localhost>", "<sip:41@localhost>", "c1@x");
        dialog_record caller = cobj_dialog_record(k, a40), callee = cobj_dialog_record(k, a41);
        EXPECT_EQ(S(caller.direction), r.caller_direction) << r.state;
        EXPECT_EQ(S(caller.state), r.caller_state) << r.state;
        EXPECT_EQ(S(callee.direction), r.callee_direction) << r.state;
        EXPECT_EQ(S(callee.state), r.callee_state) << r.state;
        EXPECT_EQ(S(caller.id), "c1@x");
        EXPECT_EQ(S(caller.from_uri), "sip:40@localhost");
        EXPECT_EQ(S(caller.from_display), "Forty");
        EXPECT_EQ(S(caller.to_uri), "sip:41@localhost");
    }
    // Idle, or a leg without Call-ID: only the call object is known.
    int idle = add_call("idle", {a40}, "<sip:40@localhost>", "<sip:41@localhost>", "c2@x");
    dialog_record r = cobj_dialog_record(idle, a40);
    EXPECT_EQ(r.cobj, idle);
    EXPECT_TRUE(r.state.empty());
    // An id without a call object gives an empty record, not an error.
    EXPECT_TRUE(cobj_dialog_record(9999, a40).state.empty());
}

TEST_F(account_watchers_test, records_by_account_type) {
    // An extension with two legs in one call object gives two records.
    int k = add_call("connected", {a40, a40}, "<sip:40@localhost>", "<sip:41@localhost>", "c@x");
    std::vector<dialog_record> recs = collect_dialog_records(a40);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].cobj, k);
    EXPECT_EQ(recs[1].cobj, k);
    // A flag that is on is one "dummy" dialog; off, an empty record.
    int flag = add_account(d, "night", "srvflags");
    srvflags.set(record_of(flag), str("state"), str("true"), false, false);
    dialog_record on = flag_dialog_record(flag, str("true"));
    EXPECT_EQ(S(on.id), "dummy");
    EXPECT_EQ(S(on.state), "on");
    EXPECT_EQ(S(on.direction), "recipient");
    EXPECT_FALSE(on.from_uri.empty());
    EXPECT_TRUE(flag_dialog_record(flag, str("false")).state.empty());
    EXPECT_EQ(collect_dialog_records(flag).size(), 1u);
    // Any other account: the call objects it handles.
    int hunt = add_account(d, "hunt", "hunts");
    // The only leg belongs to no account. The hunt group gets its record through the "iu" cell set
    // below, which names the account handling the call.
    int h = add_call("alerting", {0}, "<sip:0301@localhost>", "<sip:hunt@localhost>", "h@x");
    cobjs.set(h, str("iu"), dec(hunt), false, false);
    recs = collect_dialog_records(hunt);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(S(recs[0].state), "pickup");
}

TEST_F(account_watchers_test, publication_sends_once_then_only_on_change) {
    int dialog = add_reg(a41, "dialog", "d1@40");
    int presence = add_reg(a41, "presence", "p1@40");
    add_call("alerting", {a40, a41}, "<sip:40@localhost>", "<sip:41@localhost>", "c@x");
    int button = buttons.create_row(false);
    buttons.set(button, str("user"), dec(a41), false, false);

    // With 0 as second argument the publication goes to all subscriptions of the account; a
    // registration id limits it to that one.
    notify_account_watchers(a41, 0);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "d1@40");
    EXPECT_EQ(sent[0].type, "application/dialog-info+xml");
    // The subscription had no version yet, so the first message carries 1, and the same number is
    // stored in its "dv" cell.
    EXPECT_NE(sent[0].body.find("version=\"1\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos);
    EXPECT_EQ(sent[1].call_id, "p1@40");
    EXPECT_EQ(sent[1].type, "application/pidf+xml");
    // The presence body has the call as a note with caller and callee, 40/41, where the dialog
    // body has a state element.
    EXPECT_NE(sent[1].body.find("<dm:note>40/41</dm:note>"), std::string::npos);
    EXPECT_EQ(S(registrations.get(dialog, str("dv"))), "1");
    // This row is the memory of what was last published; the unchanged publication below is
    // recognised by it.
    EXPECT_EQ(lamps.count(str("user"), dec(a41)), 1);

    // Unchanged: nothing to the subscriptions, yet buttons and web clients.
    messaging_requests.clear();
    // Read before the call, because the counter is shared and only its step can be checked.
    int version = call_state_version.to_int();
    notify_account_watchers(a41, 0);
    EXPECT_TRUE(take_notifies().empty());
    // The last number tells whether the button update is forced: 0 for a general publication, 1
    // when a registration id was given, as further below.
    EXPECT_EQ(notes("push_button_state"), std::vector<std::string>{"push_button_state " + S(dec(button)) + " 0"});
    EXPECT_EQ(call_state_version.to_int(), version + 1);

    // A registration id always sends, to that one subscription, forced.
    messaging_requests.clear();
    notify_account_watchers(a41, presence);
    sent = take_notifies();
    // The content has not changed, yet the named subscription is served, and the dialog
    // subscription gets nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "p1@40");
    EXPECT_EQ(notes("push_button_state"), std::vector<std::string>{"push_button_state " + S(dec(button)) + " 1"});

    // No subscriber: the publication memory goes.
    registrations.delete_row(dialog);
    registrations.delete_row(presence);
    notify_account_watchers(a41, 0);
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_EQ(lamps.count(str("user"), dec(a41)), 0);
}

TEST_F(account_watchers_test, versions_count_per_subscription_and_bodies_are_shared) {
    int one = add_reg(a41, "dialog", "d1@40");
    int two = add_reg(a41, "dialog", "d2@40");
    // One subscription starts without a version and the other at 7, so the same publication must
    // send 1 and 8.
    registrations.set(two, str("dv"), str("7"), false, false);
    add_call("connected", {a40, a41}, "<sip:40@localhost>", "<sip:41@localhost>", "c@x");
    notify_account_watchers(a41, 0);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find("version=\"1\""), std::string::npos);
    EXPECT_NE(sent[1].body.find("version=\"8\""), std::string::npos);
    // The same dialog elements in both.
    auto elements = [](const std::string& b) { return b.substr(b.find("<dialog ")); };
    EXPECT_EQ(elements(sent[0].body), elements(sent[1].body));
    EXPECT_EQ(S(registrations.get(one, str("dv"))), "1");
    EXPECT_EQ(S(registrations.get(two, str("dv"))), "8");
}

TEST_F(account_watchers_test, last_connected_leg_ending_asks_for_callbacks) {
    // 41 asked to be called back by 42, who is registered and free.
    int request = autocallback.create_row(false);
    autocallback.set(request, str("tuser"), dec(a41), false, false);
    autocallback.set(request, str("fuser"), dec(a42), false, false);
    add_reg(a42, "", "r42@40");
    // Counts the call objects of type "caller", the kind that a callback creates.
    auto placed = [] { return cobjs.count(str("type"), str("caller")); };
    int k = add_call("connected", {a41, 0}, "<sip:41@localhost>", "<sip:0301@localhost>", "c@x");
    int leg = cobjs.get(k, str("leg")).to_int();
    // A leg with its "connect" cell set counts as an active call of the account. While
    // "active_calls" is 1 the callback request has to wait.
    legs.set(leg, str("connect"), str("1"), false, false);
    notify_account_watchers(a41, 0);
    EXPECT_EQ(S(extensions.get(record_of(a41), str("active_calls"))), "1");
    EXPECT_TRUE(autocallback.has_row(request));
    EXPECT_EQ(placed(), 0);
    // Deleting the leg before publishing takes "active_calls" from 1 to 0, and this step to zero
    // is what starts the callback. The request row goes with it.
    legs.delete_row(leg);
    notify_account_watchers(a41, 0);
    EXPECT_EQ(S(extensions.get(record_of(a41), str("active_calls"))), "0");
    EXPECT_FALSE(autocallback.has_row(request));
    ASSERT_EQ(placed(), 1);
    int cobj = cobjs.find(str("type"), str("caller"));
    EXPECT_EQ(S(cobjs.get(cobj, str("is"))), "camp");
    EXPECT_EQ(S(cobjs.get(cobj, str("i3"))), "42");
    // The count was 0 already and the request is gone, so a repeated publication places no second
    // call.
    notify_account_watchers(a41, 0);
    EXPECT_EQ(placed(), 1);
}

TEST_F(account_watchers_test, handler_change_tells_old_then_new_account) {
    int queue = add_account(d, "q", "hunts");
    int target = add_account(d, "att", "attendants");
    int sq = add_reg(queue, "dialog", "q@40");
    int st = add_reg(target, "dialog", "t@40");
    int k = add_call("alerting", {0}, "<sip:0301@localhost>", "<sip:q@localhost>", "c@x");
    // Handing the call to the queue publishes by itself; these first messages are thrown away so
    // that only the later changes are judged.
    cobj_set_ivr(k, queue, str("hunt"));
    take_notifies();
    // Setting the same account and name again is no change and must stay silent.
    cobj_set_ivr(k, queue, str("hunt"));
    EXPECT_TRUE(take_notifies().empty());
    cobj_set_ivr(k, target, str("attendant"));
    std::vector<notify> sent = take_notifies();
    // The old handler comes first, with a body that has no dialog any more, then the new one with
    // the early call. Both watchers need a message, or the queue's would go on showing the call.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "q@40");
    EXPECT_EQ(sent[0].body.find("<dialog "), std::string::npos);
    EXPECT_EQ(sent[1].call_id, "t@40");
    EXPECT_NE(sent[1].body.find("<state>early</state>"), std::string::npos);
    (void)sq;
    (void)st;
}

TEST_F(account_watchers_test, coline_record_by_call_state) {
    int line = colines.create_row(false);
    int account = add_account(d, "line1", "colines");
    // Points the account at the line row made above, so that the "leg" cells written in the loop
    // are the ones its record is built from.
    users.set(account, str("id"), dec(line), false, false);
    // A line without a leg has no call, so its record has no call object and the account yields no
    // records.
    EXPECT_EQ(coline_dialog_record(account).cobj, 0);
    EXPECT_TRUE(collect_dialog_records(account).empty());
    struct row {
        const char* state;
        const char* type;
        bool own_leg;
        const char* shown;
    } rows[] = {
        {"alerting", "extcall", true, "on"},   {"ringback", "attendant", true, "pickup"},
        {"onhold", "extcall", true, "hold"},   {"onhold", "extcall", false, "on"},
        {"holding", "extcall", true, "on"},    {"holding", "extcall", false, "hold"},
        {"connected", "extcall", false, "on"}, {"idle", "extcall", true, ""},
    };
    // The state depends on which leg the line holds: "onhold" shows "hold" for the call's first
    // leg and "on" for the other, and "holding" is the reverse. For an idle call the state is
    // empty, but call object and leg are still filled in.
    for (const row& r : rows) {
        int k = add_call(r.state, {a40, 0}, "<sip:40@localhost>", "<sip:0301@localhost>", "co@x");
        cobjs.set(k, str("type"), str(r.type), false, false);
        int own = cobjs.get(k, str("leg")).to_int();
        // Takes the call's second leg as the row after the first, which relies on add_call making
        // the two legs one after the other.
        int leg = r.own_leg ? own : legs.next_row_id(own);
        colines.set(line, str("leg"), dec(leg), false, false);
        dialog_record rec = coline_dialog_record(account);
        EXPECT_EQ(rec.cobj, k) << r.state;
        EXPECT_EQ(rec.leg, leg) << r.state;
        EXPECT_EQ(S(rec.state), r.shown) << r.state << " " << r.type << " " << r.own_leg;
        EXPECT_TRUE(rec.direction.empty());
    }
}

TEST_F(account_watchers_test, queue_directory_goes_to_the_named_phones) {
    int queue = add_account(d, "q", "acds");
    int device = add_reg(a40, "", "dev40@40");
    // The queue names no phones in its "im" cell yet, so there is nobody to send the directory to.
    notify_account_watchers(queue, 0);
    EXPECT_TRUE(take_notifies().empty());
    // A list of names separated by blanks. The unknown "nobody" is passed over and must not keep
    // 40 from getting its directory.
    acds.set(record_of(queue), str("im"), str("nobody 40"), false, false);
    notify_account_watchers(queue, 0);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "dev40@40");
    EXPECT_EQ(sent[0].event, "xml");
    EXPECT_EQ(sent[0].type, "application/vakoxml");
    EXPECT_EQ(sent[0].body, "");   // no call in the queue: an empty directory
    // These cells make a call that waits in the queue: "iu" names the queue and "from" supplies
    // the name shown, here the user part 41.
    int waiting = cobjs.create_row(false);
    cobjs.set(waiting, str("type"), str("acd"), false, false);
    cobjs.set(waiting, str("iu"), dec(queue), false, false);
    cobjs.set(waiting, str("is"), str("waiting"), false, false);
    cobjs.set(waiting, str("from"), str("<sip:41@localhost>"), false, false);
    notify_account_watchers(queue, 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("<VakoIPPhoneDirectory>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<Name>41</Name>"), std::string::npos) << sent[0].body;
    (void)device;
}

TEST_F(account_watchers_test, many_subscriptions_with_one_expired) {
    // Number 150 gets an expiry of -10 seconds, already past, so 299 of the 300 subscriptions are
    // served.
    for (int i = 0; i < 300; i++) add_reg(a41, "dialog", str::format("s%d@40", i).c_str(), "sip:40@127.0.0.1",
                                          i == 150 ? -10 : 120);
    // Display name and Call-ID hold quotes, angle brackets and an ampersand. Copied as they are
    // they would break the XML, so the Call-ID is expected below with entities.
    add_call("alerting", {a40, a41}, "\"A \\\"<b>&\" <sip:40@localhost>", "<sip:41@localhost>", "c\"<&@x");
    notify_account_watchers(a41, 0);
    std::vector<notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 299u);
    for (const notify& n : sent) {
        EXPECT_EQ(n.body.find("<b>"), std::string::npos);
        EXPECT_NE(n.body.find("call-id=\"c&quot;&lt;&amp;@x\""), std::string::npos);
    }
}

}  // namespace
