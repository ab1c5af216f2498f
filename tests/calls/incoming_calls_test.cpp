// A new INVITE becomes a call: refusals before any row, the call object and
// the caller's leg, codecs, Replaces.
#include <gtest/gtest.h>

#include "calls/call_objects.h"
#include "calls/call_events.h"
#include "calls/dialog_queries.h"
#include "calls/extension_capacity.h"
#include "calls/incoming_calls.h"
#include "incoming_fixture.h"
#include "link/call_setup_events.h"
#include "calls/call_diversion.h"

using namespace incoming_fixture;

namespace {

// Feeds hand-built INVITE events to cobj_on_incoming_call and checks the rows they leave in cobjs
// and legs, together with the commands drained by sent(). The set-up gives one domain with
// extensions 201 and 202 and a trunk; because 202 cannot be reached, a call that gets through
// admission and routing to it ends with 480. Such a call keeps its rows, with the leg marked
// terminated, until a hang-up event for its Call-ID removes them, so tests that reuse a Call-ID
// hang up or clear the tables first. Limits, leg lookup, extension capacity and diversion are also
// tested by direct calls. Settings changed through set_setting are put back by the tests that
// limit calls or change the diversion style.
class incoming_test : public incoming_fixture::incoming_test_base {
protected:
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        // The 49 and 30 matter for number matching: 030555 from the trunk becomes +4930555, and
        // the address book test relies on the same rule.
        d = add_domain("pbx.example", "49", "30");
        a201 = add_account(d, "201");
        a202 = add_account(d, "202");
        // 202 has no registration and no mailbox: a call to it ends with 480.
        set_ext(a202, "mb_enable", "false");
        // The extension and the trunk have different codec lists, so the list in SetCodecs shows
        // whose settings were used.
        set_ext(a201, "codecs", "pcmu pcma");
        trunk = add_trunk(d, "carrier", {{"codecs", "g729"}, {"aadr", "192.0.2.7"}});
    }
    // The trunk is passed as text because it can be a row number, "lo" for loopback, or empty for
    // a call from an extension.
    dialog_state_query event(const char* from, const char* to, const char* uri, const char* trunk_text = "",
                             const char* call_id = "5", const char* sip_id = "abc@host") {
        dialog_state_query e;
        e.call_id = call_id;
        e.sip_id = sip_id;
        e.from = from;
        e.to = to;
        e.uri = uri;
        e.trunk = trunk_text;
        e.transport = "udp:192.0.2.7:5060";
        return e;
    }
    // An extension call 201 -> 202.
    dialog_state_query local_call(const char* call_id = "5", const char* sip_id = "abc@host") {
        return event("\"Al\" <sip:201@pbx.example>;tag=t1", "<sip:202@pbx.example>", "sip:202@pbx.example", "",
                     call_id, sip_id);
    }
    // The only SetDialogState sent, which must carry nothing but a code.
    void expect_refusal(const std::vector<std::string>& out, const char* code, const char* reason) {
        auto s = commands(out, "SetDialogState");
        // A failing ASSERT leaves just this helper and the calling test runs on; it is here to
        // protect the access to s[0].
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["CallID"], "5");
        EXPECT_EQ(s[0]["StateCode"], code);
        EXPECT_EQ(s[0]["StateReason"], reason);
        EXPECT_EQ(s[0]["PlayFile"], "");
        EXPECT_EQ(s[0]["PlayLoop"], "false");
        EXPECT_EQ(commands(out, "SetCodecs").size(), 0u);
        // Demands empty tables, so the helper suits only tests that have no call of their own in
        // place. The limit tests with existing calls compare row counts themselves.
        EXPECT_EQ(cobjs.row_count(), 0);
        EXPECT_EQ(legs.row_count(), 0);
    }
    // A call object of the domain that is already there.
    int existing_call(int domain) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dec(domain), false, false);
        return c;
    }
    int d = 0, a201 = 0, a202 = 0, trunk = 0;
};

}  // namespace

TEST_F(incoming_test, extension_to_extension) {
    facility_log log(LOG_APP, 5);
    dialog_state_query e = local_call();
    // Three identifiers go to three cells of the leg: this id to "reg", call_id to "id" and sip_id
    // to "cid".
    e.id = "reg-7";
    cobj_on_incoming_call(e);
    std::vector<std::string> out = sent();
    ASSERT_EQ(cobjs.row_count(), 1);
    ASSERT_EQ(legs.row_count(), 1);
    int c = cobjs.first_row_id(), l = legs.first_row_id();
    EXPECT_EQ(S(cobjs.get(c, str("state"))), "idle");
    EXPECT_EQ(S(cobjs.get(c, str("id"))), "abc@host");
    EXPECT_EQ(cobjs.get(c, str("domain")).to_int(), d);
    EXPECT_EQ(cobjs.get(c, str("leg")).to_int(), l);
    EXPECT_FALSE(cobjs.get(c, str("ss")).empty());
    // The extension's call starts with a language, whereas the call in call_from_a_trunk has an
    // empty one.
    EXPECT_EQ(S(cobjs.get(c, str("lang"))), "en");
    EXPECT_EQ(S(cobjs.get(c, str("clip"))), "");
    EXPECT_EQ(S(legs.get(l, str("inbound"))), "true");
    EXPECT_EQ(legs.get(l, str("ext")).to_int(), a201);
    EXPECT_EQ(legs.get(l, str("cu")).to_int(), a201);
    EXPECT_EQ(S(legs.get(l, str("id"))), "5");
    EXPECT_EQ(S(legs.get(l, str("cid"))), "abc@host");
    EXPECT_EQ(S(legs.get(l, str("reg"))), "reg-7");
    EXPECT_EQ(S(legs.get(l, str("source"))), "udp:192.0.2.7:5060");
    EXPECT_EQ(S(legs.get(l, str("trunk"))), "");
    EXPECT_EQ(S(legs.get(l, str("sec"))), "");
    auto codecs = commands(out, "SetCodecs");
    ASSERT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[0]["CallID"], "5");
    EXPECT_EQ(codecs[0]["Codec"], "pcmu pcma");
    EXPECT_EQ(codecs[0]["CodecLock"], "true");   // setting codec_lock's default
    // Routed to 202, which has no registration: 480 on the leg, the leg terminated.
    auto states = commands(out, "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "480");
    EXPECT_EQ(S(cobjs.get(c, str("type"))), "attendant");
    // Terminated only marks the leg. Both rows are still there for the checks above and go with
    // the hang-up event below.
    EXPECT_EQ(S(legs.get(l, str("state"))), "terminated");
    // Its DialogHangup takes the rows.
    dialog_hangup_event h;
    h.call_id = "5";
    h.reason = "reject";
    cobj_on_dialog_hangup(h);
    EXPECT_EQ(cobjs.row_count(), 0);
    EXPECT_EQ(legs.row_count(), 0);
}

TEST_F(incoming_test, codec_lock_of_extension_and_trunk) {
    set_setting(s_codec_lock, str("true"), false);
    cobj_on_incoming_call(local_call());
    EXPECT_EQ(commands(sent(), "SetCodecs")[0]["CodecLock"], "true");
    set_setting(s_codec_lock, str("false"), false);
    // The first call was not hung up, so this one needs a Call-ID of its own.
    cobj_on_incoming_call(local_call("6", "x6"));
    EXPECT_EQ(commands(sent(), "SetCodecs")[0]["CodecLock"], "false");
    // The table below relies on this value: with the setting at true, the "false" row proves that
    // the trunk's own cell wins over it.
    set_setting(s_codec_lock, str("true"), false);

    struct {
        const char* lock;
        // An empty cell and the unknown word "no" both leave the lock on; of the four texts, just
        // "false" switches it off.
        const char* sent;
    } cases[] = {{"", "true"}, {"false", "false"}, {"no", "true"}, {"true", "true"}};
    int n = 0;
    for (const auto& c : cases) {
        trunks.set(trunk, str("codec_lock"), str(c.lock), false, false);
        // Gives 100 to 103, as the calls of earlier rounds are still in the tables.
        std::string id = std::to_string(100 + n++);
        cobj_on_incoming_call(event("<sip:555@gw>", "<sip:202@gw>", "sip:202@gw", std::to_string(trunk).c_str(),
                                    id.c_str(), id.c_str()));
        auto codecs = commands(sent(), "SetCodecs");
        ASSERT_EQ(codecs.size(), 1u);
        EXPECT_EQ(codecs[0]["Codec"], "g729");
        EXPECT_EQ(codecs[0]["CodecLock"], c.sent) << c.lock;
    }
}

TEST_F(incoming_test, call_from_a_trunk) {
    cobj_on_incoming_call(event("<sip:030555@gw>", "<sip:202@gw>", "sip:202@gw", std::to_string(trunk).c_str()));
    ASSERT_EQ(legs.row_count(), 1);
    int l = legs.first_row_id(), c = cobjs.first_row_id();
    EXPECT_EQ(legs.get(l, str("trunk")).to_int(), trunk);
    EXPECT_EQ(S(legs.get(l, str("type"))), "trunk");
    // The caller is no account of the domain, so the leg is tied to the trunk alone.
    EXPECT_EQ(S(legs.get(l, str("ext"))), "");
    // The leading 0 gives way to the domain's 49: 030555 is stored as +4930555.
    EXPECT_EQ(S(legs.get(l, str("cr"))), "+4930555");
    EXPECT_EQ(cobjs.get(c, str("domain")).to_int(), d);
    EXPECT_EQ(S(cobjs.get(c, str("lang"))), "");
}

TEST_F(incoming_test, loopback_takes_the_domain_of_the_request_uri) {
    // A second domain, so that the result cannot come from falling back to the first one.
    int other = add_domain("other.example");
    add_account(other, "700");
    facility_log log(LOG_SIP, 8);
    // "lo" is not a trunk row. Neither the caller nor a trunk points to a domain here, which
    // leaves the request URI to decide.
    cobj_on_incoming_call(event("<sip:1@x>", "<sip:700@other.example>", "sip:700@other.example", "lo"));
    std::vector<std::string> out = sent();
    EXPECT_EQ(commands(out, "SetCodecs").size(), 0u);
    ASSERT_EQ(cobjs.row_count(), 1);
    EXPECT_EQ(cobjs.get(cobjs.first_row_id(), str("domain")).to_int(), other);
    EXPECT_EQ(log.count("Loopback: Set the To domain to other.example"), 1);
}

TEST_F(incoming_test, domain_rules_are_logged) {
    {
        facility_log log(LOG_SIP, 8);
        // Without a trunk the caller's account decides the domain.
        cobj_on_incoming_call(local_call());
        EXPECT_EQ(log.count("Set the To domain based on From user 201@pbx.example"), 1);
    }
    {
        facility_log log(LOG_SIP, 8);
        // The caller 1 is unknown, but the dialled 202 is an account, and that settles the domain.
        cobj_on_incoming_call(event("<sip:1@gw>", "<sip:202@gw>", "sip:202@gw", std::to_string(trunk).c_str(), "6"));
        EXPECT_EQ(log.count("Set the To domain based on To user 202@pbx.example"), 1);
    }
    {
        // With the dial plan on, the trunk's own domain is taken although 999 is no account.
        // Without it, the same number is refused with 404 in refusals_leave_no_row.
        trunks.set(trunk, str("dialplan"), str("true"), false, false);
        facility_log log(LOG_SIP, 8);
        cobj_on_incoming_call(event("<sip:1@gw>", "<sip:999@gw>", "sip:999@gw", std::to_string(trunk).c_str(), "7"));
        EXPECT_EQ(log.count("Set the To domain based on trunk carrier"), 1);
    }
}

TEST_F(incoming_test, refusals_leave_no_row) {
    {
        SCOPED_TRACE("no trunk, no caller");
        cobj_on_incoming_call(event("<sip:9@nowhere.example>", "<sip:202@pbx.example>", "sip:202@pbx.example"));
        expect_refusal(sent(), "404", "Not Found");
    }
    {
        SCOPED_TRACE("no destination");
        // The caller and the To header are both good; an empty request URI alone is enough for the
        // refusal.
        cobj_on_incoming_call(event("<sip:201@pbx.example>", "<sip:202@pbx.example>", ""));
        expect_refusal(sent(), "404", "Not Found");
    }
    {
        SCOPED_TRACE("trunk that names no account");
        // The To header names an existing extension and the URI does not. The URI counts, so the
        // call is refused.
        cobj_on_incoming_call(event("<sip:1@gw>", "<sip:202@pbx.example>", "sip:999@gw", std::to_string(trunk).c_str()));
        auto out = sent();
        auto s = commands(out, "SetDialogState");
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["StateCode"], "404");
        EXPECT_EQ(cobjs.row_count(), 0);
    }
    {
        SCOPED_TRACE("no domain");
        // A trunk with domain 0 belongs to no domain. The call is tried without and with the dial
        // plan, and both attempts are refused.
        int homeless = add_trunk(0, "homeless");
        facility_log log(LOG_SIP, 2);
        cobj_on_incoming_call(event("<sip:1@gw>", "<sip:1@gw>", "sip:1@gw", std::to_string(homeless).c_str()));
        trunks.set(homeless, str("dialplan"), str("true"), false, false);
        cobj_on_incoming_call(event("<sip:1@gw>", "<sip:1@gw>", "sip:1@gw", std::to_string(homeless).c_str()));
        auto out = sent();
        auto s = commands(out, "SetDialogState");
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[1]["StateCode"], "404");
        EXPECT_EQ(s[1]["StateReason"], "Not Found");
        // Two calls were refused, yet this line is written once.
        EXPECT_EQ(log.count("Call Reject: Could not identify domain for the call 5"), 1);
        EXPECT_EQ(cobjs.row_count(), 0);
        EXPECT_EQ(legs.row_count(), 0);
    }
}

TEST_F(incoming_test, system_limit) {
    set_setting(s_max_calls, str("2"), false);
    existing_call(d);
    existing_call(d);
    {
        facility_log general(LOG_GENERAL, 7);
        cobj_on_incoming_call(local_call());
        std::vector<std::string> lines = general.lines();
        // Order matters here: first the limit that was hit with its numbers, then the rejection
        // itself.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "System has already 2 calls, rejecting additional 1 calls because of maximum 2",
                             "Call Reject: Too many calls (domain pbx.example)"}));
        auto s = commands(sent(), "SetDialogState");
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["StateCode"], "503");
        EXPECT_EQ(s[0]["StateReason"], "Service Unavailable");
        // The two rows are the calls made beforehand; the refused one added neither a call object
        // nor a leg.
        EXPECT_EQ(cobjs.row_count(), 2);
        EXPECT_EQ(legs.row_count(), 0);
    }
    // One call is left, and 1 + 1 does not exceed the maximum of 2, so the same INVITE now gets
    // in.
    cobjs.delete_row(cobjs.first_row_id());
    cobj_on_incoming_call(local_call());
    EXPECT_EQ(cobjs.row_count(), 2);   // the second call is admitted
    EXPECT_EQ(legs.row_count(), 1);
    // An empty value means no limit, as the first case of check_call_limits_table shows.
    set_setting(s_max_calls, str(""), false);
}

TEST_F(incoming_test, check_call_limits_table) {
    int other = add_domain("other.example");
    // Present calls plus n must not exceed the maximum. With the other domain's call added, a
    // system limit of 10 admits 8 + 1 + 1 and refuses 9 + 1 + 1. A domain limit of 3 admits 1 + 2
    // and refuses 2 + 2. Text that is not a number refuses the call just as 0 does, instead of
    // lifting the limit.
    struct {
        const char* system;
        const char* domain;
        int present;   // call objects of domain d
        int n;
        bool admitted;
    } cases[] = {
        {"", "", 50, 1, true},     {"10", "", 8, 1, true},    {"10", "", 9, 1, false},
        {"", "1", 0, 1, true},     {"", "1", 1, 1, false},    {"", "3", 1, 2, true},
        {"", "3", 2, 2, false},    {"0", "", 0, 1, false},    {"abc", "", 0, 1, false},
        {"", "x", 0, 1, false},
    };
    // A limit admits up to and including its maximum; the other domain's
    // call counts for the system limit only.
    for (const auto& c : cases) {
        // The counts have to start from zero in each round, or the calls of earlier cases would
        // use up the limit.
        cobjs.clear();
        set_setting(s_max_calls, str(c.system), false);
        domains.set(d, str("max_calls"), str(c.domain), false, false);
        for (int i = 0; i < c.present; i++) existing_call(d);
        existing_call(other);   // another domain's call counts only for the system
        EXPECT_EQ(check_call_limits(d, c.n), c.admitted)
            << c.system << "/" << c.domain << " with " << c.present;
    }
    set_setting(s_max_calls, str(""), false);
}

TEST_F(incoming_test, extension_line_limit) {
    // One line means one call. The first INVITE takes it, and its leg goes on counting after the
    // call has failed, because no hang-up event arrives.
    set_ext(a201, "lines", "1");
    cobj_on_incoming_call(local_call());
    ASSERT_EQ(legs.row_count(), 1);
    // The first call is still there (the stand-in's 404 has not come back).
    sent();
    facility_log log(LOG_APP, 5);
    cobj_on_incoming_call(local_call("6", "def@host"));
    EXPECT_EQ(log.count("Call Reject: Too many calls for extension 201"), 1);
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["CallID"], "6");
    EXPECT_EQ(s[0]["StateCode"], "503");
    // The second INVITE was turned away before a leg was made for it.
    EXPECT_EQ(legs.row_count(), 1);
}

TEST_F(incoming_test, privacy_and_secure) {
    // The sips scheme of the URI sets "sec", and the privacy flag below sets "clip"; both cells
    // are empty for the plain call in extension_to_extension.
    dialog_state_query e = event("<sip:201@pbx.example>", "<sip:202@pbx.example>", "sips:202@pbx.example");
    e.privacy = 1;
    cobj_on_incoming_call(e);
    ASSERT_EQ(legs.row_count(), 1);
    EXPECT_EQ(S(cobjs.get(cobjs.first_row_id(), str("clip"))), "true");
    EXPECT_EQ(S(legs.get(legs.first_row_id(), str("sec"))), "true");
}

TEST_F(incoming_test, from_user_sets_the_diversion) {
    // The trunk's from_user makes the call count as coming from 202: the leg gets that extension
    // although the caller is 1, and the diversion names 202 too.
    trunks.set(trunk, str("from_user"), str("202"), false, false);
    set_ext(a201, "mb_enable", "false");  // the attendant leaves the diversion alone
    cobj_on_incoming_call(event("<sip:1@gw>", "<sip:201@gw>", "sip:201@gw", std::to_string(trunk).c_str()));
    ASSERT_EQ(cobjs.row_count(), 1);
    EXPECT_EQ(S(cobjs.get(cobjs.first_row_id(), str("diversion"))), "<tel:202>;reason=unconditional;screen=no;privacy=off");
    EXPECT_EQ(legs.get(legs.first_row_id(), str("ext")).to_int(), a202);
}

TEST_F(incoming_test, seized_co_line_goes_with_the_call) {
    for (int i = 0; i < 3; i++) {
        int row = colines.create_row(false);
        // Rows 1 and 3 belong to 201 and row 2 to 202. Row 3 already has a leg, so the call can
        // take only row 1, which is the value expected in "tp".
        colines.set(row, str("user"), dec(i == 1 ? a202 : a201), false, false);
    }
    colines.set(3, str("leg"), str("44"), false, false);   // in use
    cobj_on_incoming_call(local_call());
    ASSERT_EQ(cobjs.row_count(), 1);
    EXPECT_EQ(S(cobjs.get(cobjs.first_row_id(), str("tp"))), "1");
}

TEST_F(incoming_test, bad_input_never_leaves_rows) {
    // Covers a caller that is not an extension, an empty and a name-only From, a trunk that is not
    // a number, an empty Call-ID and plain garbage on loopback.
    struct {
        const char* from;
        const char* to;
        const char* uri;
        const char* trunk;
        const char* call_id;
    } cases[] = {
        {"<sip:300@pbx.example>", "<sip:202@pbx.example>", "sip:202@pbx.example", "", "5"},
        {"", "<sip:202@pbx.example>", "sip:202@pbx.example", "", "5"},
        {"\"only a name\"", "", "", "", "5"},
        {"<sip:1@gw>", "<sip:202@gw>", "sip:202@gw", "abc", "5"},
        {"<sip:201@pbx.example>", "<sip:202@pbx.example>", "sip:202@pbx.example", "", ""},
        {"<<<>>>@@;;", ">>", "sip:", "lo", "5"},
    };
    // Account 300 exists but is of type hunts, so the first case is a known account that is not an
    // extension.
    add_account(d, "300", "hunts");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "|" + c.uri + "|" + c.trunk + "|" + c.call_id);
        cobj_on_incoming_call(event(c.from, c.to, c.uri, c.trunk, c.call_id));
        std::vector<std::string> out = sent();
        int terminated = 0;
        for (int leg : legs.select_all(2147483647, 0, false))
            if (legs.get(leg, str("state")) == "terminated") terminated++;
        // Holds both when no leg was made and when each one made is already terminated; a leg in
        // some other state would be left hanging.
        EXPECT_EQ(terminated, legs.row_count());   // any leg left is on its way out
        dialog_hangup_event h;
        h.call_id = c.call_id;
        cobj_on_dialog_hangup(h);
        EXPECT_EQ(cobjs.row_count(), 0);
        EXPECT_EQ(legs.row_count(), 0);
        // Without a Call-ID there is no dialog to answer, so not even a refusal is sent.
        if (std::string(c.call_id).empty()) {
            EXPECT_TRUE(out.empty());
        }
    }
    // The same shapes from a trunk, also one that routes by its dial plan.
    for (const char* dialplan : {"", "true"}) {
        trunks.set(trunk, str("dialplan"), str(dialplan), false, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("trunk ") + dialplan + " " + c.from + "|" + c.uri);
            // Here just the from, to and uri of a case are used. Trunk and Call-ID are fixed, so
            // the hang-up below finds whatever was created.
            cobj_on_incoming_call(event(c.from, c.to, c.uri, std::to_string(trunk).c_str(), "5"));
            sent();
            dialog_hangup_event h;
            h.call_id = "5";
            cobj_on_dialog_hangup(h);
            EXPECT_EQ(cobjs.row_count(), 0);
            EXPECT_EQ(legs.row_count(), 0);
        }
    }
}

TEST_F(incoming_test, find_leg_by_cid_in_the_domain) {
    int other = add_domain("other.example");
    int c1 = existing_call(other), c2 = existing_call(d);
    // Both legs carry the same cid, and the domain of the call object behind each leg tells them
    // apart.
    int l1 = leg_create(true, str("1"), str("x@h"), str(), str(), c1, false);
    int l2 = leg_create(true, str("2"), str("x@h"), str(), str(), c2, false);
    EXPECT_EQ(find_leg_by_cid(d, str("x@h")), l2);
    EXPECT_EQ(find_leg_by_cid(other, str("x@h")), l1);
    // 0 stands for no leg, for an unknown cid as well as for an empty one.
    EXPECT_EQ(find_leg_by_cid(d, str("y@h")), 0);
    EXPECT_EQ(find_leg_by_cid(d, str()), 0);
}

TEST_F(incoming_test, replaces) {
    // A call 202 -> trunk, with 202's leg "onhold": 201 replaces it.
    int held_call = existing_call(d);
    int held = leg_create(true, str("40"), str("held@h"), str(), str(), held_call, false);
    int partner = leg_create(false, str("41"), str("partner@h"), str(), str(), held_call, false);
    // The replaced leg is on hold and its partner is the one holding, so the partner is the party
    // that the new leg gets connected with.
    legs.set(held, str("state"), str("onhold"), false, false);
    legs.set(partner, str("state"), str("holding"), false, false);
    sent();

    dialog_state_query e = local_call();
    // The legs were created without tags, so the match rests on the part before the first
    // semicolon.
    e.replaces = "held@h;to-tag=a;from-tag=b";
    cobj_on_incoming_call(e);
    std::vector<std::string> out = sent();
    int l = legs.find(str("id"), str("5"));
    ASSERT_NE(l, 0);
    int c = legs.get(l, str("ref")).to_int();
    EXPECT_EQ(legs.get(partner, str("ref")).to_int(), c);   // the partner joined the new call
    auto connect = commands(out, "ConnectCalls");
    ASSERT_EQ(connect.size(), 1u);
    auto states = commands(out, "SetDialogState");
    bool answered = false, replaced_ended = false;
    for (auto& s : states) {
        if (s["CallID"] == "5" && s["StateCode"] == "200") answered = true;
        // The replaced leg has to be ended explicitly, or the phone that held it would keep a
        // dialog without a call.
        if (s["CallID"] == "40" && std::stoi(s["StateCode"]) >= 300) replaced_ended = true;
        EXPECT_FALSE(s["CallID"] == "5" && s["StateCode"] == "404");   // not routed
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(replaced_ended);
    EXPECT_EQ(S(legs.get(held, str("state"))), "terminated");
}

TEST_F(incoming_test, replaces_that_cannot_be_taken_over) {
    int other = add_domain("other.example");
    int foreign_call = existing_call(other);
    leg_create(true, str("40"), str("foreign@h"), str(), str(), foreign_call, false);
    int own_call = existing_call(d);
    int ringing = leg_create(true, str("42"), str("plain@h"), str(), str(), own_call, false);
    // Connected and alone in its call: the leg is found by its cid but offers nobody to join.
    legs.set(ringing, str("state"), str("connected"), false, false);
    sent();
    // In turn: a leg of another domain, the lone connected leg, a cid that no leg has, and an
    // empty cid.
    for (const char* replaces : {"foreign@h", "plain@h;to-tag=1", "nothing@h", ";"}) {
        dialog_state_query e = local_call();
        e.replaces = replaces;
        cobj_on_incoming_call(e);
        auto s = commands(sent(), "SetDialogState");
        ASSERT_EQ(s.size(), 1u) << replaces;
        EXPECT_EQ(s[0]["CallID"], "5");
        EXPECT_EQ(s[0]["StateCode"], "404") << replaces;
        // This reason sets a failed Replaces apart from the "Not Found" of a call refused for its
        // caller or destination.
        EXPECT_EQ(s[0]["StateReason"], "Not Available") << replaces;
        // Each round uses Call-ID 5 again, so the leg of the last one has to be gone first.
        dialog_hangup_event h;
        h.call_id = "5";
        cobj_on_dialog_hangup(h);
        EXPECT_EQ(legs.find(str("id"), str("5")), 0);
    }
}

TEST_F(incoming_test, replaces_from_a_trunk_is_ignored) {
    dialog_state_query e = event("<sip:1@gw>", "<sip:202@gw>", "sip:202@gw", std::to_string(trunk).c_str());
    e.replaces = "whatever@h";
    cobj_on_incoming_call(e);
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    // A Replaces that had been looked up and failed would give "Not Available"; this reason comes
    // from ordinary routing.
    EXPECT_EQ(s[0]["StateReason"], "Temporarily Unavailable");   // routed to 202, not registered
}

TEST_F(incoming_test, address_book_names_the_callee_and_gives_the_cmc) {
    int row = adrbook.create_row(false);
    // Stored in international form while the caller dials 030777888. The entry is found only if
    // the dialled number is brought to the same form with the domain's 49 and 30.
    adrbook.set(row, str("number"), str("+4930777888"), false, false);
    // The entry belongs to the calling extension.
    adrbook.set(row, str("user"), dec(a201), false, false);
    adrbook.set(row, str("name"), str("Bob"), false, false);
    adrbook.set(row, str("cmc"), str("77"), false, false);
    cobj_on_incoming_call(event("<sip:201@pbx.example>", "<sip:030777888@pbx.example>", "sip:030777888@pbx.example"));
    ASSERT_EQ(cobjs.row_count(), 1);
    int c = cobjs.first_row_id();
    EXPECT_EQ(S(cobjs.get(c, str("cmc"))), "77");
    EXPECT_NE(S(cobjs.get(c, str("to"))).find("Bob"), std::string::npos) << S(cobjs.get(c, str("to")));
}

TEST_F(incoming_test, domain_limit_line) {
    // One call is present and one more would make two, above the maximum of 1. No system limit is
    // set, so the log line names the domain.
    domains.set(d, str("max_calls"), str("1"), false, false);
    existing_call(d);
    facility_log log(LOG_GENERAL, 7);
    cobj_on_incoming_call(local_call());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Domain pbx.example has already 1 calls, rejecting additional 1 calls because of maximum 1",
                               "Call Reject: Too many calls (domain pbx.example)"}));
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["StateCode"], "503");
    EXPECT_EQ(cobjs.row_count(), 1);   // only the call that was there
    EXPECT_EQ(legs.row_count(), 0);
}

TEST_F(incoming_test, replaces_by_the_state_of_the_replaced_leg) {
    // For a leg that is on hold or still ringing, the party at the other end is kept and the leg
    // itself replaced. A leg that is holding is the one kept.
    struct {
        const char* state;
        bool partner;   // the partner joins; otherwise the replaced leg itself
    } cases[] = {{"onhold", true}, {"alerting", true}, {"holding", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Call-IDs 5, 40 and 41 return in each round, and lookups by id would otherwise hit the
        // legs of the last one.
        legs.clear();
        cobjs.clear();
        int old = existing_call(d);
        std::string cid = "r" + std::to_string(n++) + "@h";
        int replaced = leg_create(true, str("40"), B(cid), str(), str(), old, false);
        int partner = leg_create(false, str("41"), str("p@h"), str(), str(), old, false);
        legs.set(replaced, str("state"), str(c.state), false, false);
        sent();
        dialog_state_query e = local_call();
        e.replaces = B(cid);
        cobj_on_incoming_call(e);
        auto connect = commands(sent(), "ConnectCalls");
        ASSERT_EQ(connect.size(), 1u);
        int joined = c.partner ? partner : replaced;
        int l = legs.find(str("id"), str("5"));
        // Sharing one call object is what joins the two legs.
        EXPECT_EQ(legs.get(joined, str("ref")).to_int(), legs.get(l, str("ref")).to_int());
        EXPECT_NE(S(legs.get(joined, str("state"))), "terminated");
    }
}

TEST_F(incoming_test, replaces_of_a_ringing_leg_answers_its_caller) {
    // 201 -> 202 rings (202's leg "alerting", the caller still at 183);
    // another phone takes the call over with Replaces naming 202's dialog.
    int old = existing_call(d);
    int caller = leg_create(true, str("40"), str("c@h"), str(), str(), old, false);
    int ringing = leg_create(false, str("41"), str("ring@h"), str(), str(), old, false);
    cobjs.set(old, str("leg"), dec(caller), false, false);
    // The caller has not been answered yet, so the takeover has to answer it in addition to the
    // new leg.
    legs.set(caller, str("state"), str("ringback"), false, false);
    legs.set(ringing, str("state"), str("alerting"), false, false);
    sent();
    dialog_state_query e = local_call();
    e.replaces = "ring@h;to-tag=a;from-tag=b";
    cobj_on_incoming_call(e);
    std::vector<std::string> out = sent();
    int l = legs.find(str("id"), str("5"));
    ASSERT_NE(l, 0);
    EXPECT_EQ(legs.get(caller, str("ref")).to_int(), legs.get(l, str("ref")).to_int());
    bool caller_answered = false, new_answered = false, ringing_ended = false;
    for (auto& s : commands(out, "SetDialogState")) {
        if (s["CallID"] == "40" && s["StateCode"] == "200") caller_answered = true;
        if (s["CallID"] == "5" && s["StateCode"] == "200") new_answered = true;
        if (s["CallID"] == "41" && std::stoi(s["StateCode"]) >= 300) ringing_ended = true;
        // The caller must get no code but 200: a failure meant for the ringing leg would drop the
        // very party to be kept.
        if (s["CallID"] == "40") EXPECT_EQ(s["StateCode"], "200");
    }
    EXPECT_TRUE(caller_answered);
    EXPECT_TRUE(new_answered);
    EXPECT_TRUE(ringing_ended);
    auto connect = commands(out, "ConnectCalls");
    ASSERT_EQ(connect.size(), 1u);
    // The caller's ring timer goes: it would send the answered call to a mailbox.
    bool timer_cleared = false;
    for (auto& t : commands(out, "ClearDialogTimeout"))
        if (t["CallID"] == "40") timer_cleared = true;
    EXPECT_TRUE(timer_cleared);
}

TEST_F(incoming_test, replaces_of_an_agent_group_call_without_pickup) {
    int queue_call = existing_call(d);
    // A queued call of an agent group with a single waiting caller. It lies in the caller's own
    // domain and its cid matches, yet it must not be taken over.
    cobjs.set(queue_call, str("type"), str("acd"), false, false);
    cobjs.set(queue_call, str("iu"), dec(add_account(d, "500", "acds")), false, false);
    int waiting = leg_create(true, str("40"), str("q@h"), str(), str(), queue_call, false);
    legs.set(waiting, str("state"), str("ringback"), false, false);
    sent();
    dialog_state_query e = local_call();
    e.replaces = "q@h";
    cobj_on_incoming_call(e);
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["CallID"], "5");
    EXPECT_EQ(s[0]["StateReason"], "Not Available");
    EXPECT_EQ(S(legs.get(waiting, str("state"))), "ringback");   // the queued call is left alone
}

TEST_F(incoming_test, link_event_with_missing_elements) {
    // Raw event content, from empty up to complete. Without a Call-ID nothing is answered; with
    // one, a missing caller or URI gives 404. Only the fourth case has all that routing needs and
    // gets as far as 480. An empty Trunk element does not count as a trunk.
    struct {
        const char* content;
        int answers;
        const char* code;  // 480: routed to 202, which has no registration
    } cases[] = {
        {"", 0, ""},
        {"<Call-ID>5</Call-ID>", 1, "404"},
        {"<Call-ID>5</Call-ID><From>&lt;sip:201@pbx.example&gt;</From>", 1, "404"},
        {"<Call-ID>5</Call-ID><From>&lt;sip:201@pbx.example&gt;</From><URI>sip:202@pbx.example</URI>", 1, "480"},
        {"<Call-ID>5</Call-ID><Trunk>lo</Trunk>", 1, "404"},
        {"<Call-ID>5</Call-ID><Trunk></Trunk><Privacy>yes</Privacy><Codec>x</Codec>", 1, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        soap_get_dialog_state(str(c.content));
        auto s = commands(sent(), "SetDialogState");
        ASSERT_EQ((int)s.size(), c.answers);
        if (c.answers) {
            EXPECT_EQ(s[0]["StateCode"], c.code);
        }
        dialog_hangup_event h;
        h.call_id = "5";
        // Also runs for cases that left nothing behind, where the event must simply find no rows.
        cobj_on_dialog_hangup(h);
        EXPECT_EQ(cobjs.row_count(), 0);
        EXPECT_EQ(legs.row_count(), 0);
    }
}

// Admission does not look at the number: an emergency call meets the limits
// like any other call.
TEST_F(incoming_test, emergency_number_meets_the_limits_too) {
    // 112 is set as the domain's emergency number and 911 is tried as well; with a maximum of 0,
    // both are refused.
    domains.set(d, str("e911"), str("112"), false, false);
    set_setting(s_max_calls, str("0"), false);
    cobj_on_incoming_call(event("<sip:201@pbx.example>", "<sip:112@pbx.example>", "sip:112@pbx.example"));
    expect_refusal(sent(), "503", "Service Unavailable");
    cobj_on_incoming_call(event("<sip:201@pbx.example>", "<sip:911@pbx.example>", "sip:911@pbx.example"));
    expect_refusal(sent(), "503", "Service Unavailable");
    set_setting(s_max_calls, str(""), false);
}

TEST_F(incoming_test, extension_can_take_call_table) {
    // The limit counts calls, not legs: "lines" of 2 still admits an extension with one call,
    // although that call has two legs. 0 and text that is no number refuse even an idle extension.
    // A "cw" of false matters only when respect_cw is set, and idle_only refuses at the first call
    // whatever "lines" allows.
    struct {
        const char* cw;
        const char* lines;
        int calls;   // call objects the extension is in (two legs each)
        bool respect_cw, idle_only;
        bool expected;
    } cases[] = {
        {"", "", 5, false, false, true},       {"", "2", 1, false, false, true},
        {"", "2", 2, false, false, false},     {"", "1", 0, false, false, true},
        {"", "0", 0, false, false, false},     {"", "x", 0, false, false, false},
        {"false", "", 1, true, false, false},  {"false", "", 0, true, false, true},
        {"false", "", 1, false, false, true},  {"", "5", 1, false, true, false},
        {"", "5", 0, true, true, true},        {"true", "", 3, true, true, true},
    };
    for (const auto& c : cases) {
        legs.clear();
        set_ext(a201, "cw", c.cw);
        set_ext(a201, "lines", c.lines);
        for (int i = 0; i < c.calls; i++)
            for (int k = 0; k < 2; k++) {
                // Both legs of a round share the reference 100 + i, which is what makes them one
                // call.
                int l = leg_create(false, str(), str(), str(), str(), 100 + i, false);
                legs.set(l, str("ext"), dec(a201), false, false);
            }
        EXPECT_EQ(extension_can_take_call(a201, c.respect_cw, c.idle_only), c.expected)
            << c.cw << "/" << c.lines << "/" << c.calls << "/" << c.respect_cw << c.idle_only;
    }
    // 0 is no extension, so no limit applies to it even with both flags set.
    EXPECT_TRUE(extension_can_take_call(0, true, true));
}

TEST_F(incoming_test, diversion_styles) {
    int c = existing_call(d);
    cobj_set_diversion(c, a202, str("user-busy"));
    EXPECT_EQ(S(cobjs.get(c, str("diversion"))), "<tel:202>;reason=user-busy;screen=no;privacy=off");
    set_setting(s_diversion_style, str("sip"), false);
    // A line break inside the value would begin a new SIP header. The checks below want the reason
    // to end after no-answer, with no newline in the text.
    cobj_set_diversion(c, a202, str("no-answer\r\nX-Evil: 1"));
    std::string v = S(cobjs.get(c, str("diversion")));
    EXPECT_NE(v.find("<sip:202@pbx.example>;reason=no-answer;screen=no;privacy=off"), std::string::npos) << v;
    EXPECT_EQ(v.find('\n'), std::string::npos);
    set_setting(s_diversion_style, str(""), false);
    // No account: nothing that would make an empty address.
    cobj_set_diversion(c, 0, str("unconditional"));
    // With account 0 the call returns without writing, so the diversion of the previous step is
    // still in place.
    EXPECT_EQ(v, S(cobjs.get(c, str("diversion"))));
}
