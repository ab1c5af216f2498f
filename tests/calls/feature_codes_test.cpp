// Feature codes in a dialled number: retrieve, pickup, trunk take-over,
// connect, and the prefixes handed to the star-code handler.
#include <gtest/gtest.h>

#include "calls/feature_codes.h"
#include "config/lookup.h"
#include "routing_fixture.h"

using namespace routing_fixture;

namespace {

// Dials feature codes for extension 201 on the fixture's ready-made call and checks what becomes
// of that call. Most tests go straight to cobj_dial_feature_code and judge its return value, the
// type of the call object, the legs' call and state, and the commands drained with sent(); one
// dial also passes through route. The prefix test instead asks is_star_code directly and
// overwrites the domain's code columns, while the others dial the codes the fixture's domain
// already has. Tests that join two legs read the resulting ConnectCalls through connected_pairs.
class feature_codes_test : public routing_test_base {
protected:
    // Empties the listed code columns of domain d, so that a prefix found afterwards can only come
    // from the column a test fills in itself.
    void clear_codes() {
        for (const char* c : all_columns) domains.set(d, str(c), str(), false, false);
    }
    // Holds 45 columns. Four of them are not star-code prefixes, which leaves the 41 that the
    // prefix test counts; a new code column has to be added here and, if it is a prefix, to that
    // count.
    static constexpr const char* all_columns[] = {
        "code_park",  "code_retrieve", "code_pickup", "code_connect", "code_return",  "code_redial",
        "code_cfr",   "code_cfaa",     "code_cfae",   "code_cfad",    "code_cfbe",    "code_cfbd",
        "code_cfne",  "code_cfnd",     "code_bcide",  "code_bcidd",   "code_banoe",   "code_banod",
        "code_dnde",  "code_dndd",     "code_agent_login", "code_agent_logout", "code_clrvm", "code_intercom",
        "code_govm",  "code_rec",      "code_transfer", "code_conf",  "code_trace",   "code_vme",
        "code_vmd",   "code_barge",    "code_listen", "code_teach",   "code_white",   "code_black",
        "code_page",  "code_seize",    "code_unseize", "code_callcell", "code_wakeup", "code_credit",
        "code_cleanup", "code_c1",     "code_c2"};
};

TEST_F(feature_codes_test, the_41_prefix_columns_and_no_others) {
    int prefix_columns = 0;
    for (const char* column : all_columns) {
        SCOPED_TRACE(column);
        // Without clearing on each round, the "#4" of an earlier column would still match and hide
        // a column that is not looked at.
        clear_codes();
        domains.set(d, str(column), str("#4"), false, false);
        std::string c(column);
        // These four are not reported by is_star_code, so for them the expectation is turned
        // round.
        bool here = c == "code_retrieve" || c == "code_pickup" || c == "code_connect" || c == "code_c1";
        EXPECT_EQ(is_star_code(d, str("#4123")), !here);
        // The bare code counts as well; nothing has to follow it.
        EXPECT_EQ(is_star_code(d, str("#4")), !here);
        EXPECT_FALSE(is_star_code(d, str("#")));     // shorter than the code
        // The code has to stand at the start of the number, not just somewhere in it.
        EXPECT_FALSE(is_star_code(d, str("x#4")));
        if (!here) prefix_columns++;
    }
    EXPECT_EQ(prefix_columns, 41);
    clear_codes();
    // An empty column must not match: taken as a prefix, the empty text would fit whatever is
    // dialled.
    EXPECT_FALSE(is_star_code(d, str("")));
    EXPECT_FALSE(is_star_code(d, str("*78")));
    domains.set(d, str("code_dnde"), str("*a"), false, false);
    EXPECT_FALSE(is_star_code(d, str("*A1")));  // byte-wise
}

TEST_F(feature_codes_test, other_codes_go_to_the_star_code_handler) {
    facility_log log(LOG_APP, 5);
    int line = colines.create_row(false);
    // The line is held by 201 before dialling; the empty user cell checked further down shows that
    // handling the code lets go of it.
    colines.set(line, str("user"), dec(a201), false, false);
    EXPECT_TRUE(cobj_dial_feature_code(call, primary, a201, d, str("*78")));
    EXPECT_EQ(col(call, "type"), "starcode");
    EXPECT_EQ(col(call, "iu"), S(dec(a201)));
    // The handler carried the code out.
    EXPECT_EQ(S(get_extension_setting(a201, str("dnd"))), "true");
    EXPECT_EQ(col(call, "is"), "dnde");
    EXPECT_EQ(S(colines.get(line, str("user"))), "");
    // Through routing: codes followed by junk still reach the handler.
    cobjs.set(call, str("type"), str(), false, false);
    route(a201, "sip:*78abc;x@pbx.example");
    EXPECT_EQ(col(call, "type"), "starcode");
}

// A pickup fails both without a target and with extension 202 named, and the type stays empty. A
// number that starts with no code gives the same false.
TEST_F(feature_codes_test, pickup_with_nothing_ringing_returns_false) {
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*87")));
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*87202")));
    EXPECT_EQ(col(call, "type"), "");
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("5551234")));
}

TEST_F(feature_codes_test, retrieve_with_all_orbits_goes_to_the_star_code_handler) {
    // With "*" as the orbits of 201, a plain retrieve code is not resolved to one parked call here
    // but ends up as a star code.
    set_ext(a201, "orbits", "*");
    EXPECT_TRUE(cobj_dial_feature_code(call, primary, a201, d, str("*86")));
    EXPECT_EQ(col(call, "type"), "starcode");
}

// The ConnectCalls commands sent: the two Call-IDs of each, in order.
std::vector<std::string> connected_pairs(const std::vector<std::string>& envelopes) {
    std::vector<std::string> pairs;
    for (const std::string& e : envelopes) {
        // One envelope may hold several commands, so the search resumes just behind the last hit.
        for (size_t p = e.find("<sns:ConnectCalls>"); p != std::string::npos; p = e.find("<sns:ConnectCalls>", p + 1)) {
            // Cut at the closing tag, so that Call-IDs of a following command are not counted to
            // this one.
            std::string body = e.substr(p, e.find("</sns:ConnectCalls>", p) - p);
            std::string ids;
            // The 8 is the length of the opening tag. Two elements holding 7 and 5 give the text
            // "7 5".
            for (size_t q = body.find("<CallID>"); q != std::string::npos; q = body.find("<CallID>", q + 1))
                ids += (ids.empty() ? "" : " ") + body.substr(q + 8, body.find("</CallID>", q) - q - 8);
            pairs.push_back(ids);
        }
    }
    return pairs;
}

TEST_F(feature_codes_test, retrieve_star_takes_over_a_caller_in_the_own_mailbox) {
    // A mailbox call of 201 with one inbound leg, Call-ID 7, stands for a caller who is leaving a
    // message.
    int box = cobjs.create_row(false);
    cobjs.set(box, str("domain"), dec(d), false, false);
    cobjs.set(box, str("iu"), dec(a201), false, false);
    cobjs.set(box, str("type"), str("mailbox"), false, false);
    int caller_leg = leg_create(true, str("7"), str("m@host"), str(), str(), box, false);
    cobjs.set(box, str("leg"), dec(caller_leg), false, false);
    EXPECT_TRUE(cobj_dial_feature_code(call, primary, a201, d, str("*86*")));
    // The dialling leg moves into the mailbox's call object, rather than the caller into the
    // dialling call.
    EXPECT_EQ(legs.get(primary, str("ref")).to_int(), box);
    // Connected with the mailbox's caller: by the adoption and again as the
    // answering leg of the call object.
    auto connect = connected_pairs(sent());
    ASSERT_GE(connect.size(), 1u);
    // Either order is accepted, since ConnectCalls may name the dialling leg 5 first or second.
    for (const std::string& pair : connect) EXPECT_TRUE(pair == "7 5" || pair == "5 7") << pair;
    EXPECT_FALSE(cobjs.has_row(call));  // the dialling call is gone with its leg
}

TEST_F(feature_codes_test, connect_takes_a_leg_of_the_domain_by_its_number) {
    int other = cobjs.create_row(false);
    cobjs.set(other, str("domain"), dec(d), false, false);
    int a = leg_create(true, str("11"), str("a@host"), str(), str(), other, false);
    int b = leg_create(false, str("12"), str("b@host"), str(), str(), other, false);
    int foreign_call = cobjs.create_row(false);
    cobjs.set(foreign_call, str("domain"), str("99"), false, false);
    int foreign = leg_create(true, str("13"), str("f@host"), str(), str(), foreign_call, false);
    // Four numbers that must not connect: a leg whose call belongs to domain 99, a row that does
    // not exist, text that is no number, and the dialling leg itself.
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*601") + dec(foreign)));
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*6019999")));
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*601abc")));
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*601") + dec(primary)));
    // Drops what was sent so far, so that the states counted below belong to the successful
    // connect.
    sent();
    EXPECT_TRUE(cobj_dial_feature_code(call, primary, a201, d, str("*601") + dec(a)));
    EXPECT_EQ(legs.get(primary, str("ref")).to_int(), other);
    // The adopted leg and its partner are answered (200); one leg is ended.
    std::vector<std::map<std::string, std::string>> states;
    // Codes from 300 up end a leg, lower ones report progress or an answer; just the endings are
    // kept.
    for (auto& s : commands(sent(), "SetDialogState"))
        if (std::stoi(s["StateCode"]) >= 300) states.push_back(s);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "12");  // the other leg of that call ended
    EXPECT_EQ(S(legs.get(b, str("state"))), "terminated");
}

TEST_F(feature_codes_test, c1_takes_over_the_trunk_call_with_a_partner) {
    // This trunk leg matches 201 like the next one but is alone in its call, so there is nobody to
    // hand over.
    int lonely = cobjs.create_row(false);
    int t1 = leg_create(false, str("21"), str("t1@host"), str(), str(), lonely, false);
    legs.set(t1, str("ext"), dec(a201), false, false);
    legs.set(t1, str("trunk"), str("3"), false, false);
    int paired = cobjs.create_row(false);
    int t2 = leg_create(false, str("22"), str("t2@host"), str(), str(), paired, false);
    legs.set(t2, str("ext"), dec(a201), false, false);
    legs.set(t2, str("trunk"), str("3"), false, false);
    int partner = leg_create(true, str("23"), str("p@host"), str(), str(), paired, false);
    EXPECT_TRUE(cobj_dial_feature_code(call, primary, a201, d, str("*51")));
    // The lone trunk leg is ended too, although the call taken over is the other one.
    EXPECT_EQ(S(legs.get(t1, str("state"))), "terminated");
    EXPECT_EQ(S(legs.get(t2, str("state"))), "terminated");
    // Leg 5 takes the place of trunk leg 22 and is connected with its partner 23.
    EXPECT_EQ(legs.get(primary, str("ref")).to_int(), paired);
    auto connect = connected_pairs(sent());
    ASSERT_GE(connect.size(), 1u);
    for (const std::string& pair : connect) EXPECT_TRUE(pair == "23 5" || pair == "5 23") << pair;
    (void)partner;
    EXPECT_FALSE(cobj_dial_feature_code(call, primary, a201, d, str("*51x")));
}

}  // namespace
