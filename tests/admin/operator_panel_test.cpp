// The operator panel's answers: the user's and watched extensions'
// elements, the three rules that turn a call object into a Call, agent
// groups, queues, conferences and the do-not-disturb toggle.
#include "admin/operator_panel.h"

#include <gtest/gtest.h>

#include "../config/config_fixture.h"
#include "admin/ajax_answers.h"
#include "admin/state_changes.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/main_mutex.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

std::string S(const str& s) { return s.to_string(); }
const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const std::string tail = "</ResultSet>\r\n";

class operator_panel : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        set_setting_raw(s_pac_call_info, str("true"));
        d = add_domain("pbx.example");
        dd = dec(d);
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        a42 = add_account(d, "42");
    }
    int add_call(const char* type, const char* from, const char* to, const char* state) {
        int c = cobjs.create_row(false);
        cobjs.set(c, str("domain"), dd, false, false);
        cobjs.set(c, str("type"), str(type), false, false);
        cobjs.set(c, str("from"), str(from), false, false);
        cobjs.set(c, str("to"), str(to), false, false);
        cobjs.set(c, str("state"), str(state), false, false);
        cobjs.set(c, str("ss"), str("99"), false, false);
        return c;
    }
    int add_leg(int cobj, int account, const char* id, bool inbound, const char* state) {
        int l = legs.create_row(false);
        legs.set(l, str("ref"), dec(cobj), false, false);
        legs.set(l, str("ext"), dec(account), false, false);
        legs.set(l, str("id"), str(id), false, false);
        legs.set(l, str("inbound"), str(inbound ? "true" : "false"), false, false);
        legs.set(l, str("state"), str(state), false, false);
        legs.set(l, str("trunk"), str(id) + str("-trunk"), false, false);
        if (cobjs.get(cobj, str("leg")).empty()) cobjs.set(cobj, str("leg"), dec(l), false, false);
        return l;
    }
    static std::string call(const std::string& to, const char* type, const char* state, const char* id,
                            const char* trunk, const char* display = "yes") {
        return "<Call><To>" + to + "</To><Type>" + type + "</Type><State>" + state + "</State><Id>" + id +
               "</Id><Start>99</Start><Trunk>" + trunk + "</Trunk><Display>" + display + "</Display></Call>";
    }
    int d = 0, a40 = 0, a41 = 0, a42 = 0;
    str dd;
};

TEST_F(operator_panel, pacusers_me_defaults_ex_as_stored_token_only_when_given) {
    set_extension(a40, "pacusers", "41");
    set_extension(a41, "first_name", "<F>");
    users.set(a41, str("credit"), str(""), false, false);
    EXPECT_EQ(S(pacusers_answer(a40, dd, str("t&1"))),
              head + "<Me><Account>40</Account><F></F><D></D><DND></DND><VM>0/0</VM><Credit>0</Credit><R>0</R>"
                     "<ParkOrbit>0</ParkOrbit></Me><Ex><Account>41</Account><F>&#60;F&#62;</F><D></D><DND></DND>"
                     "<VM></VM><Credit></Credit><R>0</R><ParkOrbit>0</ParkOrbit></Ex><Token>t&amp;1</Token>" + tail);
    EXPECT_EQ(S(pacusers_answer(0, dd, str())), head + tail);
    EXPECT_EQ(S(pacusers_answer(0, dd, str("x"))), head + "<Token>x</Token>" + tail);
}

TEST_F(operator_panel, the_general_rule_takes_the_accounts_first_leg) {
    int c = add_call("", "<sip:41@pbx.example>", "<sip:42@pbx.example>", "connected");
    add_leg(c, a41, "L1", true, "connected");
    add_leg(c, a42, "L2", false, "ringing");
    add_leg(c, a42, "L3", false, "connected");
    EXPECT_EQ(S(pac_calls_xml(dd, str("41"))), "<Calls>" + call("42", "", "connected", "L1", "L1-trunk") + "</Calls>");
    EXPECT_EQ(S(pac_calls_xml(dd, str("42"))), "<Calls>" + call("41", "", "ringing", "L2", "L1-trunk") + "</Calls>");
    // Named in from or to but without a leg: nothing.
    EXPECT_EQ(S(pac_call_xml(str(""), c, d, str("40"), true)), "");
    set_setting_raw(s_pac_call_info, str("True"));
    EXPECT_EQ(S(pac_calls_xml(dd, str("41"))),
              "<Calls>" + call("42", "", "connected", "L1", "L1-trunk", "no") + "</Calls>");
    for (const char* state : {"idle", ""}) {
        cobjs.set(c, str("state"), str(state), false, false);
        EXPECT_EQ(S(pac_calls_xml(dd, str("41"))), "") << state;
    }
}

TEST_F(operator_panel, group_rules_show_the_agent_to_the_caller_only_when_connected) {
    int c = add_call("acd", "<sip:41@pbx.example>", "<sip:500@pbx.example>", "");
    cobjs.set(c, str("ia"), dec(a42), false, false);
    add_leg(c, a41, "G1", true, "connected");
    cobjs.set(c, str("is"), str("connected"), false, false);
    EXPECT_EQ(S(pac_acd_call_xml(c, d, str("41"), true)), call("500(42)", "acd", "connected", "G1", "G1-trunk"));
    EXPECT_EQ(S(pac_acd_call_xml(c, d, str("42"), true)), call("41", "acd", "connected", "G1", "G1-trunk"));
    EXPECT_EQ(S(pac_acd_call_xml(c, d, str("40"), true)), "");
    cobjs.set(c, str("is"), str("waiting"), false, false);
    EXPECT_EQ(S(pac_acd_call_xml(c, d, str("41"), true)), call("500", "acd", "connected", "G1", "G1-trunk"));
    // The queue state decides, not the call's.
    cobjs.set(c, str("state"), str("connected"), false, false);
    cobjs.set(c, str("is"), str("idle"), false, false);
    EXPECT_EQ(S(pac_acd_call_xml(c, d, str("41"), true)), "");

    int h = add_call("hunt", "<sip:41@pbx.example>", "<sip:41@pbx.example>", "connected");
    add_leg(h, a41, "H1", true, "alerting");
    EXPECT_EQ(S(pac_hunt_call_xml(h, d, str("41"), false)), call("41", "hunt", "alerting", "H1", "H1-trunk", "no"));
    EXPECT_EQ(S(pac_hunt_call_xml(h, d, str("42"), false)), "");
}

TEST_F(operator_panel, one_acd_entry_per_group_and_queue_and_conference_answers) {
    int q = add_account(d, "500", "acds");
    acds.set(record_of(q), str("agents"), str("41 41 42"), false, false);
    set_extension(a41, "dnd", "true");
    EXPECT_EQ(S(pac_agent_queues_xml(dd, str("41"))), "<AS><ACD><Q>500</Q><S>dnd</S></ACD></AS>");
    EXPECT_EQ(S(pac_agent_queues_xml(dd, str("40"))), "");

    int room = add_account(d, "800", "conferences");
    conferences.set(record_of(room), str("name"), str("R&D"), false, false);
    set_extension(a40, "pacusers", " 500\t 5* 800 41 nobody");
    EXPECT_EQ(S(pacqueue_answer(a40, dd)),
              head + "<Acd><N>500</N><Agent><A>41</A><S>dnd</S></Agent><Agent><A>41</A><S>dnd</S></Agent>"
                     "<Agent><A>42</A><S>not registered</S></Agent></Acd>" + tail);
    EXPECT_EQ(S(pacconf_answer(a40, dd)), head + "<Conf><N>800</N><D>R&amp;D</D><T></T></Conf>" + tail);
    int c1 = add_call("conference", "<sip:41@pbx.example>", "<sip:800@pbx.example>", "connected");
    int c2 = add_call("conference", "<sip:42@pbx.example>", "<sip:800@pbx.example>", "connected");
    int l = add_leg(c1, a41, "C1", true, "connected");
    legs.set(l, str("from"), str("<sip:41@PBX.example>"), false, false);
    (void)c2;
    EXPECT_EQ(S(pacconf_answer(a40, dd)),
              head + "<Conf><N>800</N><D>R&amp;D</D><T></T><List><P>41@pbx.example</P></List></Conf>" + tail);
    EXPECT_EQ(S(pacqueue_answer(0, dd)), head + tail);
    EXPECT_EQ(S(pacconf_answer(0, dd)), head + tail);
}

TEST_F(operator_panel, dnd_toggles_between_true_and_everything_else) {
    const struct {
        const char *before, *after;
    } cases[] = {{"", "true"}, {"false", "true"}, {"yes", "true"}, {"true", "false"}};
    for (auto& c : cases) {
        set_extension(a40, "dnd", c.before);
        EXPECT_EQ(S(pacdnd_answer(a40)), head + tail);
        EXPECT_EQ(S(extensions.get(record_of(a40), str("dnd"))), c.after) << c.before;
    }
    EXPECT_EQ(S(pacdnd_answer(0)), head + tail);
}

TEST_F(operator_panel, paccalls_fills_the_watched_set_once_and_answers_with_the_form_token) {
    set_extension(a40, "pacusers", "41");
    str id("paccallsession0000000");
    http_session* s = create_http_session(http_session(2), id);
    int saved = ajax_poll_wait_ms;
    ajax_poll_wait_ms = 1;
    void (*saved_sleep)(int) = state_change_sleep_ms;
    state_change_sleep_ms = [](int) {};
    std::string answer = S(paccalls_answer(a40, dd, id));
    EXPECT_NE(answer.find("<Token>" + S(s->form_token()) + "</Token>"), std::string::npos) << answer;
    {
        mutex_holder h(notification_mutex);
        EXPECT_EQ(s->notify->watched_accounts, (std::set<int>{a40, a41}));
    }
    set_extension(a40, "pacusers", "42");
    paccalls_answer(a40, dd, id);
    {
        mutex_holder h(notification_mutex);
        EXPECT_EQ(s->notify->watched_accounts, (std::set<int>{a40, a41}));
    }
    state_change_sleep_ms = saved_sleep;
    ajax_poll_wait_ms = saved;
    remove_http_session(id);
}

}  // namespace
