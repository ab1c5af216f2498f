// IVR nodes: the start with its initial matches and announcement, the
// collected input against the rules, the action lists, and the answers of
// an outside IVR service.
#include "voice/ivr_node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "calls/call_ivr.h"
#include "core/soap_notifications.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

// One IVR node with number 700 and three registered extensions as destinations. Each step builds a
// new ivrnode object on the same call, so everything the node remembers between steps has to be in
// the call's row: the input in "i1", the remaining files in "if". After a step, take() sorts the
// commands that were sent, and a routed call shows up there as a ringing contact.
class ivr_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        // The node is an account of type "ivrnodes". Its settings are in a record of their own,
        // which set() reaches through record_of(), because the account id is not the record's row.
        node = add_account(d, "700", "ivrnodes");
        a100 = add_account(d, "100");
        a200 = add_account(d, "200");
        a300 = add_account(d, "300");
        // Without a contact a routed call would ring nobody, so each destination gets an address
        // that names it.
        add_registration(a100, "sip:100@192.0.2.10", "reg-100");
        add_registration(a200, "sip:200@192.0.2.20", "reg-200");
        add_registration(a300, "sip:300@192.0.2.30", "reg-300");
        set("wavfile", "$a/one.wav $a/two.wav");
        set("timeout", "5");
        cobj_set_ivr(call, node, str("ivrnode"));
        // Drops what the preparation sent, so the first take() sees only the step under test.
        sent();
    }
    void set(const char* column, const char* value) {
        ivrnodes.set(record_of(node), str(column), str(value), false, false);
    }
    void start() { ivrnode(call, 0).start(); }
    // The call object back in the node, as a new call routed there.
    void fresh() {
        cobj_set_ivr(call, node, str("ivrnode"));
        // An earlier pass may have answered the leg and routed the call on. Clearing these two
        // columns keeps that from influencing the next one.
        legs.set(primary, str("state"), str(), false, false);
        cobjs.set(call, str("loop"), str(), false, false);
    }
    void key(const char* k) { ivrnode(call, 0).on_dtmf(str(k)); }
    void eof() { ivrnode(call, 0).on_eof(); }
    // What one step sent: the files played (empty text for a stop), the
    // timers armed, the contacts rung and the final codes.
    struct out {
        std::vector<std::string> played, timers, rung;
        std::vector<std::string> codes;
    };
    out take() {
        out o;
        // The queue is read once and kept, because sent() empties it and the three kinds of
        // command are picked from the same batch.
        std::vector<std::string> all = sent();
        for (auto& s : commands(all, "SetDialogState")) {
            int code = std::atoi(s["StateCode"].c_str());
            if (code == 200) {
                std::string f = s["PlayFile"];
                // "audio_en/" has nine characters, so "audio_en/one.wav" becomes "$a/one.wav", the
                // spelling the tables use for the setting.
                if (f.rfind("audio_en/", 0) == 0) f = "$a/" + f.substr(9);
                // Each state 200 is recorded, also one without a file. That is how a stop becomes
                // an empty text in the list.
                o.played.push_back(f);
            } else if (code >= 400 && code < 1000) {
                o.codes.push_back(s["StateCode"]);  // the call refused or ended; ring-back is not kept
            }
        }
        // The node's own timer; a handler the call went on to arms its own.
        for (auto& t : commands(all, "SetDialogTimeout"))
            if (t["Arg1"] == "ivrto") o.timers.push_back(t["Arg1"] + " " + t["Arg2"] + " " + t["Expires"]);
        for (auto& s : commands(all, "StartDialog")) o.rung.push_back(s["URI"]);
        return o;
    }
    std::string input() { return col(call, "i1"); }
    int node = 0, a100 = 0, a200 = 0, a300 = 0;
};

using strings = std::vector<std::string>;

TEST_F(ivr_test, start_answers_with_the_announcement_and_arms_the_timer) {
    struct row {
        const char* wavfile;
        const char* timeout;
        strings played;
        strings timers;
        // What remains of the list after the first file was taken: with "$a/one.wav $a/two.wav"
        // the first is played and "$a/two.wav" waits in "if". The timer is given in milliseconds,
        // so the setting "5" appears as 5000.
        const char* left;
    } rows[] = {
        {"$a/one.wav $a/two.wav", "5", {"$a/one.wav"}, {"ivrto T 5000"}, "$a/two.wav"},
        {"  $a/one.wav  ", "", {"$a/one.wav"}, {}, ""},
        // An empty announcement plays nothing and does not answer.
        {"", "7", {}, {"ivrto T 7000"}, ""},
        // A timeout that is no whole number of seconds arms nothing.
        {"$a/one.wav", "abc", {"$a/one.wav"}, {}, ""},
        {"$a/one.wav", "-3", {"$a/one.wav"}, {}, ""},
        {"$a/one.wav", "99999999999", {"$a/one.wav"}, {}, ""},
    };
    for (const row& r : rows) {
        set("wavfile", r.wavfile);
        set("timeout", r.timeout);
        // Input from before is planted here so that the empty "i1" checked below proves that
        // start() clears it.
        cobjs.set(call, str("i1"), str("old"), false, false);
        start();
        out o = take();
        EXPECT_EQ(o.played, r.played) << r.wavfile << "/" << r.timeout;
        EXPECT_EQ(o.timers, r.timers) << r.wavfile << "/" << r.timeout;
        EXPECT_TRUE(o.codes.empty());
        EXPECT_EQ(col(call, "is"), "announcement");
        EXPECT_EQ(col(call, "if"), r.left);
        EXPECT_EQ(col(call, "i1"), "");
        EXPECT_EQ(col(call, "state"), "connected");
        EXPECT_EQ(col(call, "type"), "ivrnode");
    }
}

TEST_F(ivr_test, initial_match_sends_the_call_on_before_anything_plays) {
    // From is 201, To is 202.
    struct row {
        // The rules for From are tried first: when both lists match, as in the first row, the call
        // goes to 100 and not to 200. In a result "\1" is the first group and takes one digit, so
        // "^20(1)$" on 201 turns "\100" into "1" followed by "00", which is 100. Likewise "3\1\1"
        // with the group "0" gives 300.
        const char* match_from;
        const char* match_to;
        const char* rung;  // empty: the announcement plays
    } rows[] = {
        {"!^201$!100!", "!^202$!200!", "sip:100@192.0.2.10"},
        {"!^999$!100! !^20(1)$!\\100!", "", "sip:100@192.0.2.10"},
        {"!^999$!100!", "!^202$!200!", "sip:200@192.0.2.20"},
        {"", "!^2(0)2$!3\\1\\1!", "sip:300@192.0.2.30"},
        {"!^999$!100!", "!^998$!200!", ""},
    };
    for (const row& r : rows) {
        // The previous row may have handed the call to the attendant, so it has to be put back
        // into the node before it can start again.
        fresh();
        set("match_from", r.match_from);
        set("match_to", r.match_to);
        facility_log log(LOG_APP, 7);
        start();
        out o = take();
        if (*r.rung) {
            EXPECT_EQ(o.rung, strings{r.rung}) << r.match_from << "/" << r.match_to;
            EXPECT_TRUE(o.played.empty());
            EXPECT_TRUE(o.timers.empty());
            // Takes the three digits after "sip:", so the log line is compared with the same
            // destination as the contact.
            std::string dest = std::string(r.rung).substr(4, 3);
            EXPECT_EQ(log.count("IVR Node: Go to " + dest + " because of initial match"), 1);
            // A call that was sent on has left the node, which shows in its type.
            EXPECT_EQ(col(call, "type"), "attendant");
        } else {
            EXPECT_TRUE(o.rung.empty());
            EXPECT_EQ(o.played, strings{"$a/one.wav"});
        }
    }
}

TEST_F(ivr_test, keys_match_the_rules_over_the_whole_input) {
    set("match", "!^1$!100! !^2$!200!");
    start();
    take();
    // 3 matches nothing: the timer is armed again.
    key("3");
    out o = take();
    EXPECT_EQ(o.played, strings{""});  // the first key stops the announcement
    EXPECT_EQ(o.timers, strings{"ivrto T 5000"});
    EXPECT_EQ(input(), "3");
    key("1");
    o = take();
    EXPECT_TRUE(o.rung.empty());
    // The stop is sent for the first key only. The second finds nothing playing any more.
    EXPECT_TRUE(o.played.empty());
    EXPECT_EQ(o.timers, strings{"ivrto T 5000"});
    // The input is now "31". The rule ^1$ is held against all of it and not against the last key,
    // so the 1 does not route the call.
    EXPECT_EQ(input(), "31");
    // A fresh call: 1 routes to 100; 2 to 200.
    for (auto [k, contact] : {std::pair{"1", "sip:100@192.0.2.10"}, std::pair{"2", "sip:200@192.0.2.20"}}) {
        fresh();
        start();
        take();
        key(k);
        o = take();
        EXPECT_EQ(o.rung, strings{contact}) << k;
        // A match must not arm the timer again, or it would go off for a call that is no longer in
        // the node.
        EXPECT_TRUE(o.timers.empty()) << k;
        EXPECT_EQ(col(call, "type"), "attendant");
    }
}

TEST_F(ivr_test, end_and_timer_symbols_never_rearm_and_the_mute_switch) {
    set("wavfile", "$a/one.wav");
    set("match", "!^E$!300!");
    // mute empty: the end of the announcement stops it (heard once).
    start();
    take();
    // The end of the file puts "E" into the input, which the rule ^E$ then sends to 300.
    eof();
    out o = take();
    // In this one step the file is sent again and then stopped, which is why a name and an empty
    // text appear together.
    EXPECT_EQ(o.played, (strings{"$a/one.wav", ""}));
    EXPECT_TRUE(o.timers.empty());
    EXPECT_EQ(o.rung, strings{"sip:300@192.0.2.30"});
    // The timer's symbol: stops the announcement, is collected, arms nothing.
    fresh();
    set("match", "!^1$!100!");
    start();
    take();
    // A timer with another name is not the node's own. It must neither stop the announcement nor
    // add its symbol to the input.
    ivrnode(call, 0).on_timeout(str("other"), str("T"));
    EXPECT_TRUE(take().played.empty());
    EXPECT_EQ(input(), "");
    ivrnode(call, 0).on_timeout(str("ivrto"), str("T"));
    o = take();
    EXPECT_EQ(o.played, strings{""});
    EXPECT_TRUE(o.timers.empty());
    EXPECT_EQ(input(), "T");
    // mute "false": every end replays and adds "E"; keys do not stop it.
    set("mute", "false");
    // The call is still in the node, so start() alone is enough. It also clears the "T" collected
    // before.
    start();
    take();
    key("5");
    // Besides checking that nothing was stopped, this take() removes the timer the key has armed.
    // The empty timer list further down therefore speaks for the two file ends alone.
    EXPECT_TRUE(take().played.empty());
    eof();
    eof();
    o = take();
    EXPECT_EQ(o.played, (strings{"$a/one.wav", "$a/one.wav"}));
    // A file end comes without the caller doing anything. If it armed the timer, a repeating
    // announcement would keep postponing the timeout.
    EXPECT_TRUE(o.timers.empty());
    EXPECT_EQ(input(), "5EE");
    // A symbol of two characters is logged and dropped.
    facility_log log(LOG_APP, 0);
    // The input must still be "5EE" afterwards: one step adds one symbol, so a longer text cannot
    // be taken apart into keys.
    key("12");
    EXPECT_EQ(log.count("Received unknown DTMF 12"), 1);
    EXPECT_EQ(input(), "5EE");
}

TEST_F(ivr_test, input_keeps_its_newest_symbols_and_rules_stay_bounded) {
    set("match", "!^(1*)*2$!100! !^((1|11)*)*3$!200!");
    start();
    take();
    auto begin = std::chrono::steady_clock::now();
    // Both rules nest repetitions and can match only if a 2 or a 3 follows. On a long row of 1s a
    // matcher that simply backtracks would try exponentially many ways to divide it. 300 keys are
    // more than the node keeps, so the limit is reached as well.
    for (int i = 0; i < 300; i++) key("1");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(input(), std::string(ivr_input_limit, '1'));
    // The limit covers all 300 keys together and is set wide, so a slow machine passes while a
    // runaway match does not.
    EXPECT_LT(seconds, 20.0);
    key("4");
    EXPECT_EQ(input().size(), (size_t)ivr_input_limit);
    // At the limit the oldest symbol makes room: the length stays the same and the new 4 is at the
    // end.
    EXPECT_EQ(input().back(), '4');
}

TEST_F(ivr_test, a_minus_result_is_empty) {
    set("match", "!^9$!-!");
    struct row {
        // The rule turns 9 into "-", which stands for an empty result. Without a service the call
        // is then ended with 486. With an action list the result names the account to change, so
        // "set" finds none and logs an empty name between two spaces, while the goto after it
        // still routes the call.
        const char* service;
        strings codes;
        strings rung;
        const char* logged;
    } rows[] = {
        {"", {"486"}, {}, ""},
        {"action:set?name=dnd&value=true:goto?dest=100", {}, {"sip:100@192.0.2.10"}, "IVR Node: User  not found"},
        {"action:bye", {"486"}, {}, ""},
        // A URL that cannot be split leaves the call in the node.
        {"ftp://somewhere/x", {}, {}, ""},
    };
    for (const row& r : rows) {
        fresh();
        set("soap_uri", r.service);
        start();
        take();
        facility_log log(LOG_APP, 9);
        key("9");
        out o = take();
        EXPECT_EQ(o.codes, r.codes) << r.service;
        EXPECT_EQ(o.rung, r.rung) << r.service;
        if (*r.logged) {
            EXPECT_EQ(log.count(r.logged), 1) << r.service;
        }
    }
}

TEST_F(ivr_test, action_lists) {
    // The name contains a space, which the action list has to write as "Night+plan" to find it.
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("Night plan"), false, false);
    dial_plan.set(plan, str("domain"), dec(d), false, false);
    set("match", "!^1$!202!");
    struct row {
        const char* service;
        strings rung;
        strings codes;
        // The result of the rule, 202, names the account that "set" and "dialplan" change. In
        // "value=false&&=x&value=true" the empty part and the part without a key are skipped and
        // the later value wins, so dnd becomes "true".
        const char* dnd;        // extensions.dnd of 202 afterwards
        // "plan" is a marker: the loop puts in the id of the row created above before it compares.
        const char* dial_plan;  // users.dial_plan of 202 afterwards ("plan": the row)
        // Compared only while the call is still in the node, so the rows that route or end the
        // call do not check it.
        const char* cmc;
        const char* logged;
    } rows[] = {
        {"action:set?name=dnd&value=true:bye", {}, {"486"}, "true", "", "", ""},
        {"action:dialplan?plan=Night+plan:goto?dest=100", {"sip:100@192.0.2.10"}, {}, "", "plan", "", ""},
        {"ACTION:cmc?value=42", {}, {}, "", "", "42", ""},
        // Runs of ":" count as one; a repeated key keeps its last value.
        {"Action::::set?name=dnd&value=false&&=x&value=true::", {}, {}, "true", "", "", ""},
        // After a goto only set and dialplan act.
        {"action:goto?dest=100:goto?dest=200:bye:cmc?value=7:set?name=dnd&value=true", {"sip:100@192.0.2.10"}, {},
         "true", "", "", ""},
        {"action:bye:goto?dest=100", {}, {"486"}, "", "", "", ""},
        {"action:frob:goto?dest=%31%30%30", {"sip:100@192.0.2.10"}, {}, "", "", "", "IVR Node: Unknown action frob"},
        {"action:goto", {}, {}, "", "", "", "IVR Node: Destination missing for goto"},
        {"action:goto?dest=", {}, {}, "", "", "", "IVR Node: Destination missing for goto"},
        {"action:dialplan?plan=Day", {}, {}, "", "", "", "IVR Node: Dial plan Day not found"},
        {"action:set?value=1", {}, {}, "", "", "", "IVR Node: Parameter not set"},
        {"action:", {}, {}, "", "", "", ""},
        {"action", {}, {}, "", "", "", ""},
    };
    for (const row& r : rows) {
        fresh();
        // The call's and the extension's values from the previous row are cleared, since several
        // rows expect nothing to be set.
        cobjs.set(call, str("cmc"), str(), false, false);
        set_ext(a202, "dnd", "");
        users.set(a202, str("dial_plan"), str(), false, false);
        set("soap_uri", r.service);
        start();
        take();
        facility_log log(LOG_APP, 9);
        key("1");
        out o = take();
        EXPECT_EQ(o.rung, r.rung) << r.service;
        EXPECT_EQ(o.codes, r.codes) << r.service;
        EXPECT_EQ(S(extensions.get(record_of(a202), str("dnd"))), r.dnd) << r.service;
        std::string want_plan = std::string(r.dial_plan) == "plan" ? S(dec(plan)) : "";
        EXPECT_EQ(S(users.get(a202, str("dial_plan"))), want_plan) << r.service;
        if (o.rung.empty() && o.codes.empty()) {
            // The call stays in the node and keeps its input.
            EXPECT_EQ(col(call, "type"), "ivrnode") << r.service;
            // An action that fails, or a list without any action, must leave the call usable: the
            // caller can go on typing after the "1".
            EXPECT_EQ(input(), "1") << r.service;
            EXPECT_EQ(col(call, "cmc"), r.cmc) << r.service;
        }
        if (*r.logged) {
            EXPECT_EQ(log.count(r.logged), 1) << r.service;
        }
    }
    // An account name the result does not name: logged, the others still act.
    set("match", "!^1$!999!");
    set("soap_uri", "action:set?name=dnd&value=true:dialplan?plan=Night+plan:cmc?value=1:goto?dest=200");
    fresh();
    start();
    take();
    facility_log log(LOG_APP, 9);
    key("1");
    // (Repeated lines are folded by the log.)
    EXPECT_GE(log.count("IVR Node: User 999 not found"), 1);
    // The account is missing, but the call can still be routed: goto works on the call and does
    // not need the account.
    EXPECT_EQ(take().rung, strings{"sip:200@192.0.2.20"});
    EXPECT_EQ(S(extensions.get(record_of(a202), str("dnd"))), "");
    EXPECT_EQ(S(users.get(a202, str("dial_plan"))), "");
    EXPECT_EQ(col(call, "cmc"), "");
}

TEST_F(ivr_test, service_request_body_and_answers) {
    // The arguments contain "<", "&", quotes and ">", which would break the request if they were
    // copied as they are. "ab<c@host" has to appear as "ab&lt;c@host" and "1&2" as "1&amp;2".
    str body = soap_body_ivr_input(str("ab<c@host"), str("1&2"), str("\"A\" <sip:201@pbx.example>"),
                              str("<sip:700@pbx.example>"), str("192.0.2.1:5060"));
    std::string b = S(body);
    size_t at = b.find("<sns:IVRInput><CallID>ab&lt;c@host</CallID><Output>1&amp;2</Output><From>");
    EXPECT_NE(at, std::string::npos) << b;
    EXPECT_NE(b.find("</From><To>&lt;sip:700@pbx.example&gt;</To><IpAdr>192.0.2.1:5060</IpAdr></sns:IVRInput>"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("<env:Body>"), std::string::npos);

    struct row {
        // Element names are compared without their prefix and without regard to case. Of several
        // destinations the last counts, so 200 followed by 100 gives "100". The path has to be
        // complete, however: a Destination outside IVROutput, or below another root than Envelope,
        // gives an empty text.
        const char* answer;
        const char* destination;
    } rows[] = {
        {"<Envelope><Body><IVROutput><Destination>100</Destination></IVROutput></Body></Envelope>", "100"},
        {"<?xml version=\"1.0\"?><s:ENVELOPE xmlns:s=\"x\"><s:body><n:ivroutput><CallID>1</CallID>"
         "<Destination>200</Destination><n:DESTINATION>100</n:DESTINATION></n:ivroutput></s:body></s:ENVELOPE>",
         "100"},
        {"<Envelope><Body><IVROutput><Destination>a&amp;b&lt;</Destination></IVROutput></Body></Envelope>", "a&b<"},
        {"<Envelope><Body><IVROutput><CallID>x</CallID></IVROutput></Body></Envelope>", ""},
        {"<Envelope><Body><IVROutput><Destination></Destination></IVROutput></Body></Envelope>", ""},
        {"<Envelope><Body><Destination>100</Destination></Body></Envelope>", ""},
        {"<Other><Body><IVROutput><Destination>100</Destination></IVROutput></Body></Other>", ""},
        {"not xml at all", ""},
        {"", ""},
        // Entities of a document type are never expanded.
        {"<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<Envelope><Body><IVROutput><Destination>&b;</Destination></IVROutput></Body></Envelope>",
         ""},
    };
    for (const row& r : rows) EXPECT_EQ(S(ivr_output_destination(str(r.answer))), r.destination) << r.answer;
    // Ten megabytes that never close an element, and a destination of
    // nothing but entity starts: no destination, and no stall.
    auto begin = std::chrono::steady_clock::now();
    // 10 << 20 is 10,485,760 characters, with no closing tag after them. The reader must notice
    // the missing end without going over the text again and again.
    std::string huge = "<Envelope><Body><IVROutput><Destination>" + std::string(10 << 20, 'x');
    EXPECT_EQ(S(ivr_output_destination(B(huge))), "");
    // 1 << 20 is 1,048,576 ampersands. If the search for the end of an entity ran on to the end of
    // the text for each of them, the time would grow with the square of the length.
    std::string amps = "<Envelope><Body><IVROutput><Destination>" + std::string(1 << 20, '&') +
                       "</Destination></IVROutput></Body></Envelope>";
    EXPECT_EQ(S(ivr_output_destination(B(amps))), "");
    // The one limit covers both texts.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 10.0);
}

TEST_F(ivr_test, service_answers_route_or_end_the_call) {
    const char* with = "<Envelope><Body><IVROutput><Destination>100</Destination></IVROutput></Body></Envelope>";
    const char* without = "<Envelope><Body><IVROutput></IVROutput></Body></Envelope>";
    struct row {
        // 299 routes the call and 300 ends it, so the whole 2xx range counts as success. Beyond
        // that the body is not used: a valid destination with status 500 still gives 486. A
        // successful answer without a destination also ends the call, but without a log line.
        int status;
        const char* body;
        strings rung;
        strings codes;
        const char* logged;
    } rows[] = {
        {200, with, {"sip:100@192.0.2.10"}, {}, ""},
        {299, with, {"sip:100@192.0.2.10"}, {}, ""},
        {200, without, {}, {"486"}, ""},
        {200, "junk", {}, {"486"}, ""},
        {500, with, {}, {"486"}, "IVR Node: Received http code 500"},
        {0, "", {}, {"486"}, "IVR Node: Received http code 0"},
        {300, with, {}, {"486"}, "IVR Node: Received http code 300"},
    };
    for (const row& r : rows) {
        fresh();
        start();
        take();
        facility_log log(LOG_APP, 3);
        // The first argument is the context of the request, the call's id as decimal text, and is
        // the only link from the answer back to the call.
        ivrnode_web_callback(dec(call), str("127.0.0.1:80"), str("/"), r.status, str(r.body), str());
        out o = take();
        EXPECT_EQ(o.rung, r.rung) << r.status << " " << r.body;
        EXPECT_EQ(o.codes, r.codes) << r.status << " " << r.body;
        if (*r.logged) {
            EXPECT_EQ(log.count(r.logged), 1);
        }
    }
    // An answer for a call that has ended, or that is no IVR call any more,
    // or a context that names no call, is dropped.
    cobj_set_ivr(call, 0, str("attendant"));
    // Empties the queue after the call has been turned into an attendant call, so the final check
    // covers only what the callbacks send.
    sent();
    ivrnode_web_callback(dec(call), str("127.0.0.1:80"), str("/"), 200, str(with), str());
    // Status 500 would end a call that is found, so a context wrongly taken for a call would show
    // as a command.
    ivrnode_web_callback(str("x"), str("127.0.0.1:80"), str("/"), 500, str(with), str());
    ivrnode_web_callback(str("99999"), str("127.0.0.1:80"), str("/"), 500, str(with), str());
    cobjs.delete_row(call);
    // The id is still a well-formed number but its row is gone. The callback has to look the call
    // up before it routes anything.
    ivrnode_web_callback(dec(call), str("127.0.0.1:80"), str("/"), 200, str(with), str());
    EXPECT_TRUE(sent().empty());
}

}  // namespace
