// The "ajax.htm" requests: parameters from the raw URI, the action table
// in its order with the values it hands on, the console check, the state
// answers of the web console and the operator panel as the dispatcher
// sends them (held-request limit, cross-site do-not-disturb toggle), and
// the refusals.
#include <gtest/gtest.h>

#include <set>

#include "admin/ajax_answers.h"
#include "admin/state_changes.h"
#include "config/table.h"
#include "../web/dispatch_fixture.h"

using dispatch_test::answer;
using web_test::s;

namespace {

// Runs requests for ajax.htm through the real dispatcher and compares status, headers and body
// with the expected text. The fixture builds on the dispatcher fixture: it shortens the poll wait,
// enables the web console, allows enough threads for held requests and turns the state-change
// sleep into a no-op. A test makes a session, sends a query through request() and then reads the
// answer, or looks into the tables and the session's notification state for side effects. The poll
// wait and the sleep hook are process-wide, so they are saved before a test and put back after it.
class ajax : public dispatch_test::dispatcher {
protected:
    void SetUp() override {
        dispatcher::SetUp();
        saved_wait = ajax_poll_wait_ms;
        // Polls that find nothing new wait this long, so 50 ms keeps the timeout tests short while
        // still passing through the waiting path.
        ajax_poll_wait_ms = 50;
        // The exact text "false" is needed here: the console check answers 503 for an empty value,
        // "no" and even "False".
        set_setting_raw(s_web_console_disabled, str("false"));
        // With too few threads a poll is answered at once instead of being held, and the timeout
        // tests would no longer reach the wait.
        set_setting_raw(s_http_threads, str("50"));
        saved_sleep = state_change_sleep_ms;
        // The lambda captures nothing, so it converts to the plain function pointer the hook
        // expects.
        state_change_sleep_ms = [](int) {};
    }
    void TearDown() override {
        // Own globals go back first and the base fixture is torn down last, the reverse of SetUp.
        state_change_sleep_ms = saved_sleep;
        ajax_poll_wait_ms = saved_wait;
        dispatcher::TearDown();
    }
    // The session of alice with a queue variable.
    str alice_session() {
        // The queue is needed by the acd_ actions, which give no answer to a session without one.
        // The other actions run with it as well, so one session serves nearly all tests.
        return make_session(2, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)}, {"queue", "77"}});
    }
    answer request(const str& session, const std::string& query) {
        // The query is pasted in undecoded, so a test controls every percent sign, plus and
        // ampersand that reaches the parser.
        return ask(get("/ajax.htm?" + query, session.to_string()));
    }
    int saved_wait = 0;
    void (*saved_sleep)(int) = nullptr;
};

// The answer to get_user_id is the number of the account whose name the parser produced, so a
// right number proves the decoding. The cases show that %3D becomes "=" inside a value, a second
// bare "=" comes out as ":", surplus "=" before the value are dropped, "+" is a blank, and of two
// "user" parameters the last one counts.
TEST_F(ajax, parameters_come_from_the_raw_uri_alone) {
    str id = alice_session();
    // Accounts named after what each query must decode to.
    const struct {
        std::string query;
        int account;   // 0: no account has the name
    } cases[] = {
        {"action=get_user_id&user=4%3D1", web_test::add_extension(home, "4=1")},
        {"action=get_user_id&user=a=b", web_test::add_extension(home, "a:b")},
        {"action=get_user_id&user===x+y", web_test::add_extension(home, "x y")},
        {"&&action=get_user_id&&=lost&user=1&user=2", web_test::add_extension(home, "2")},
        {"action=get_user_id", 0},
    };
    for (auto& c : cases) {
        answer a = request(id, c.query);
        EXPECT_EQ(a.status, "HTTP/1.1 200 Ok") << c.query;
        EXPECT_EQ(a.field("Content-Type"), "text/xml") << c.query;
        // A missing user is no error: the answer is still 200 and text/xml, with an empty body.
        EXPECT_EQ(a.body, c.account ? std::to_string(c.account) : "") << c.query;
    }
    // A POST body never adds parameters: the empty agent list is complete.
    answer a = ask(post("/ajax.htm?action=verify_agents", "accounts=nobody", id.to_string()));
    // If the body were read, "nobody" would be looked up as an agent and the code would be 404.
    EXPECT_EQ(a.body, "<?xml version=\"1.0\"?>\r\n<params><code>200</code><explanation>Ok</explanation></params>\r\n");
}

TEST_F(ajax, requests_without_an_answer_close_the_connection) {
    str id = alice_session();
    // The first query has a known action but no parameter it understands, the second an unknown
    // action, the third an empty one and the last no parameter at all. They must end alike.
    for (const char* query : {"action=search_suggest&other=4", "action=nothing", "action=", ""}) {
        answer r = request(id, query);
        EXPECT_TRUE(r.none) << query;
        EXPECT_TRUE(closed) << query;
    }
}

TEST_F(ajax, verify_lookup_and_suggest_answers_are_sent_with_200_whatever_their_code) {
    str id = alice_session();
    // Creates an account and then changes its type, because the suggest and service flag lookups
    // choose accounts by type and not by name alone.
    auto account = [&](const char* name, const char* type) {
        int u = web_test::add_extension(home, name);
        users.set(u, str("type"), str(type), false, false);
        return u;
    };
    // Each name starts with the character a query below searches for: "8" finds 8x as an ivr node,
    // "7" finds 7a, "C" finds Cx and "F" finds Fx.
    account("8x", "ivrnodes");
    account("7a", "attendants");
    account("Cx", "conferences");
    account("Fx", "srvflags");
    const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>", tail = "</ResultSet>\r\n";
    const std::string code = "<?xml version=\"1.0\"?>\r\n<params><code>";
    // Code 404 in this document is only text in the body; the HTTP status stays 200 for it.
    const struct {
        // Points the cases make: blanks and line ends around an extension are cut off (" 41\r\n"
        // is found as 41), the agent check names 9<9 in escaped form and no further account, and
        // 41 is no service flag although the account exists. With ivr=8 and extension=41 the
        // extension answers, and an empty extension lets autoattendant=7 have its turn.
        std::string query, body;
        bool answered;
    } cases[] = {
        {"action=verify_agents&accounts=41+42", code + "200</code><explanation>Ok</explanation></params>\r\n", true},
        {"action=verify_agents&accounts=41+9%3C9+98",
         code + "404</code><explanation>Not Found</explanation><extension>9&lt;9</extension></params>\r\n", true},
        {"action=verify_extension&extension=+41%0D%0A", code + "200</code><explanation>Already Exists</explanation></params>\r\n", true},
        {"action=verify_extension&extension=99", code + "404</code><explanation>Not Found</explanation></params>\r\n", true},
        {"action=verify_service_flag&service_flag=Fx", code + "200</code><explanation>Ok</explanation></params>\r\n", true},
        {"action=verify_service_flag&service_flag=41", code + "404</code><explanation>Not Found</explanation></params>\r\n", true},
        // The parameters are tried in their fixed order; the first one with a value wins.
        {"action=search_suggest&speed=9&ivr=8", head + "<L><N></N></L>" + tail, true},
        {"action=search_suggest&speed=8", head + "<L><code>Codes in Use</code></L>" + tail, true},
        {"action=search_suggest&extension=&autoattendant=7", head + "<L><N></N></L>" + tail, true},
        {"action=search_suggest&ivr=8&extension=41", head + "<L><N></N><F></F><D></D></L>" + tail, true},
        {"action=search_suggest&conference=C", head + "<L><N></N></L>" + tail, true},
        {"action=search_suggest&serviceflag=F", head + "<L><N></N><D></D></L>" + tail, true},
        {"action=search_suggest&adrbook=x", head + tail, true},
        {"action=search_suggest&accounts=42", head + "<L><N>42</N><F></F><D></D><T>extensions</T></L>" + tail, true},
        {"action=search_suggest&other=4", "", false},
        {"action=search_suggest&extension=&autoattendant=&conference=&serviceflag=&ivr=&speed=&adrbook=&accounts=", "",
         false},
        {"action=get_user_id&user=41", std::to_string(alice), true},
        {"action=get_user_type&user=42", "extensions", true},
        {"action=get_user_type&user=99", "", true},
    };
    for (auto& c : cases) {
        answer r = request(id, c.query);
        // Without an answer there is no status or body to compare, so the loop goes on after
        // checking that the connection was closed.
        if (!c.answered) {
            EXPECT_TRUE(r.none) << c.query;
            EXPECT_TRUE(closed) << c.query;
            continue;
        }
        EXPECT_EQ(r.status, "HTTP/1.1 200 Ok") << c.query;
        EXPECT_EQ(r.field("Content-Type"), "text/xml") << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
    }
}

TEST_F(ajax, the_agent_views_need_a_queue_and_renew_the_session) {
    str without = user_session();
    EXPECT_TRUE(request(without, "action=acd_agents").none);
    EXPECT_TRUE(request(without, "action=acd_calls").none);

    str id = alice_session();
    // Moving the clock makes a renewed expiry differ from an old one. After the first request the
    // expiry must lie 3600 seconds ahead; 100 seconds later an expiry that was not renewed would
    // be only 3500 ahead, so the second action is proved to renew by itself.
    dispatch_test::fake_now += dispatch_test::seconds(3000);
    request(id, "action=acd_agents");
    EXPECT_EQ(find_http_session(id)->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(3600));
    dispatch_test::fake_now += dispatch_test::seconds(100);
    request(id, "action=acd_calls");
    EXPECT_EQ(find_http_session(id)->expiry.due_time().ns(), dispatch_test::fake_now + dispatch_test::seconds(3600));
}

TEST_F(ajax, the_console_check_answers_503_byte_for_byte) {
    str id = alice_session();
    // Everything but the exact "false" counts as disabled, the empty value included, so a mistyped
    // setting turns the console off and not on.
    for (const char* value : {"", "no", "False", "true"}) {
        set_setting_raw(s_web_console_disabled, str(value));
        for (const char* action : {"action=paccalls", "action=waccalls&token=start"}) {
            answer a = request(id, action);
            EXPECT_EQ(a.status, "HTTP/1.1 503 Service Unavailable") << value;
            EXPECT_EQ(a.field("Content-Type"), "text/xml");
            // The text is compared in full, spelling included, so a correction of its wording
            // breaks this test.
            EXPECT_EQ(a.body,
                      "PBX is running in a problem finding mode. Please contact the PBX administrator for detials");
        }
    }
    set_setting_raw(s_web_console_disabled, str("false"));
    // This session has a domain but no account id. With the console enabled again, the polls
    // answer 200 with an empty body at once and do not close the connection.
    str no_account = make_session(2, {{"domain", std::to_string(home)}});
    for (const char* action : {"action=paccalls", "action=waccalls", "action=wait_for_im"}) {
        answer a = request(no_account, action);
        EXPECT_EQ(a.status, "HTTP/1.1 200 Ok") << action;
        EXPECT_TRUE(a.body.empty()) << action;
    }
}

TEST_F(ajax, a_message_goes_only_to_a_known_name_and_is_not_kept) {
    str sender = user_session();
    // Unknown names (and other domains' names) get no answer.
    EXPECT_TRUE(request(sender, "action=sendim&im_dest=99&im_msg=hi").none);
    // 42 is bob's name in the same domain. The sender gets an empty 200, which says nothing about
    // whether anyone received the message.
    answer a = request(sender, "action=sendim&im_dest=42&im_msg=lunch+%3C1%3E%3F");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_TRUE(a.body.empty());
    // Sent while nobody waited: the next poll waits its time out, empty.
    str receiver = make_session(2, {{"id", std::to_string(bob)}, {"domain", std::to_string(home)}});
    a = request(receiver, "action=wait_for_im");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "<?xml version=\"1.0\"?>\r\n<ResultSet><IM></IM></ResultSet>\r\n");
}

// The acd_ documents depend on the queue in alice's session. Their bodies are compared only at the
// start, as far as the element that tells the documents apart.
TEST_F(ajax, the_page_polls_and_agent_panels_answer_their_documents) {
    str id = alice_session();
    const struct {
        std::string query, starts;
    } cases[] = {
        {"action=call_list&domain=true&token=9", "<?xml version=\"1.0\"?>\r\n<ResultSet><Token>"},
        {"action=call_list", "<?xml version=\"1.0\"?>\r\n<ResultSet><Token>"},
        {"action=acd_calls&w=4&f=1&r=3&c=2", "<?xml version=\"1.0\"?>\r\n<ResultSet><Calls>"},
        {"action=acd_agents", "<?xml version=\"1.0\"?>\r\n<ResultSet><RedirectWaiting>"},
    };
    for (auto& c : cases) {
        answer a = request(id, c.query);
        EXPECT_EQ(a.status, "HTTP/1.1 200 Ok") << c.query;
        EXPECT_EQ(a.field("Content-Type"), "text/xml") << c.query;
        // rfind with position 0 can match only at the start, so this is a prefix test; on failure
        // it prints the whole body.
        EXPECT_EQ(a.body.rfind(c.starts, 0), 0u) << c.query << "\n" << a.body;
    }
    // A handler may give up the main lock while it waits. The thread must hold it again
    // afterwards, as the dispatcher's caller goes on using the shared tables.
    EXPECT_TRUE(main_mutex.held_by_this_thread());
}

TEST_F(ajax, the_calls_poll_answers_partial_after_its_time_with_the_lock_back) {
    str id = alice_session();
    request(id, "action=waccalls&token=start");
    // The token sent is "1" but the answer carries the session's own token, which the page has to
    // use for its next poll.
    answer a = request(id, "action=waccalls&token=1");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "<?xml version=\"1.0\"?>\r\n<resultSet><responseType>partial</responseType><responseToken>" +
                          token_of(id) + "</responseToken></resultSet>\r\n");
    EXPECT_TRUE(main_mutex.held_by_this_thread());
}

TEST_F(ajax, pending_content_is_answered_and_then_cleared) {
    str id = alice_session();
    request(id, "action=waccalls&token=start");
    // The shared pointer keeps the notification state alive and reachable after the request, so
    // the test can see what the handler cleared.
    std::shared_ptr<session_notification> state = find_http_session(id)->notify;
    {
        // The lock lives only in this block. Holding it across the request would block a handler
        // that needs the same mutex.
        mutex_holder h(notification_mutex);
        state->notification.extensions = str("<extension>x</extension>");
        // The flag goes with the text: it marks the state as having something to deliver, and the
        // test expects both to be reset by the answer.
        state->notification.changed = true;
    }
    answer a = request(id, "action=waccalls&token=" + token_of(id));
    // The stored fragment is inserted as it is, without escaping, because it is already XML.
    EXPECT_NE(a.body.find("<Extensions><extension>x</extension></Extensions></resultSet>"), std::string::npos) << a.body;
    mutex_holder h(notification_mutex);
    // A flag left set would make the next poll return at once again, with the same news or none.
    EXPECT_FALSE(state->notification.changed);
    EXPECT_TRUE(state->notification.extensions.empty());
}

TEST_F(ajax, waccalls_start_gives_the_full_state_and_the_form_token_not_the_session_id) {
    // The pattern 4* on alice's row covers 41 and 42, which is why bob's entry appears in the
    // answer. The value in the users column "id" is the row number in the extensions table.
    extensions.set(users.get(alice, str("id")).to_int(), str("pacusers"), str("4*"), false, false);
    // The name has markup characters and a line break. The answer is expected to give <, > and &
    // as numeric references and to drop the CR and LF.
    extensions.set(users.get(bob, str("id")).to_int(), str("first_name"), str("B<o>b\r\n&Co"), false, false);
    str id = alice_session();
    answer a = request(id, "action=waccalls&token=start");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "text/xml");
    EXPECT_EQ(a.body.rfind("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType><responseToken>" +
                               token_of(id) + "</responseToken><me><account>41</account>",
                           0),
              0u)
        << a.body;
    // The session id works as the login, so it must not appear anywhere in a document that page
    // scripts read; the form token is sent in its place.
    EXPECT_EQ(a.body.find(id.to_string()), std::string::npos);
    EXPECT_NE(a.body.find("<extensions><extension><account>42</account><firstName>B&#60;o&#62;b&#38;Co</firstName>"),
              std::string::npos)
        << a.body;
    // 14 is the length of the closing tag with its line end: 12 characters plus CR and LF.
    EXPECT_EQ(a.body.substr(a.body.size() - 14), "</resultSet>\r\n");
    // The watched set is alice and bob now.
    mutex_holder h(notification_mutex);
    EXPECT_EQ(find_http_session(id)->notify->watched_accounts, (std::set<int>{alice, bob}));
}

TEST_F(ajax, held_requests_beyond_the_thread_budget_are_answered_at_once) {
    // 9 connection threads leave one request to hold; 8 leave none.
    set_setting_raw(s_http_threads, str("8"));
    // If a request were held after all, it would take a minute, far beyond the five seconds
    // allowed at the end. A wait of 50 ms would not show the difference.
    ajax_poll_wait_ms = 60000;
    str id = alice_session();
    int64_t start = get_monotonic_time();
    answer a = request(id, "action=waccalls&token=1");
    EXPECT_NE(a.body.find("<responseType>partial</responseType>"), std::string::npos) << a.body;
    // The second kind of poll must obey the same limit, but it answers with its complete document
    // where waccalls gives the partial one.
    a = request(id, "action=paccalls");
    EXPECT_EQ(a.body.rfind("<?xml version=\"1.0\"?>\r\n<ResultSet><Me><Account>41</Account>", 0), 0u) << a.body;
    EXPECT_NE(a.body.find("<Token>" + token_of(id) + "</Token></ResultSet>\r\n"), std::string::npos) << a.body;
    EXPECT_LT(get_monotonic_time() - start, dispatch_test::seconds(5));
}

TEST_F(ajax, the_operator_panel_answers_and_toggles_dnd_unless_another_site_asks) {
    str id = alice_session();
    int row = users.get(alice, str("id")).to_int();
    // The token is returned to the page as it was sent, so the answer must escape it: t<1> comes
    // back as t&lt;1&gt;.
    answer a = request(id, "action=pacusers&token=t<1>");
    EXPECT_EQ(a.body, "<?xml version=\"1.0\"?>\r\n<ResultSet><Me><Account>41</Account><F></F><D></D><DND></DND>"
                      "<VM>0/0</VM><Credit>0</Credit><R>0</R><ParkOrbit>0</ParkOrbit></Me><Token>t&lt;1&gt;</Token>"
                      "</ResultSet>\r\n");
    const std::string empty = "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n";
    EXPECT_EQ(request(id, "action=pacqueue").body, empty);
    EXPECT_EQ(request(id, "action=pacconf").body, empty);
    // The answer is the same empty document whether or not anything toggled, so only the table
    // shows the effect. The flag starts unset, becomes "true" and then "false".
    EXPECT_EQ(request(id, "action=pacdnd").body, empty);
    EXPECT_EQ(extensions.get(row, str("dnd")).to_string(), "true");
    EXPECT_EQ(request(id, "action=pacdnd").body, empty);
    EXPECT_EQ(extensions.get(row, str("dnd")).to_string(), "false");
    // Made by another site's page: answered empty, nothing toggles.
    for (const char* header : {"Sec-Fetch-Site: cross-site\r\n", "Origin: http://evil.example\r\n",
                               "Referer: http://evil.example/x.htm\r\n"}) {
        // Each header is sent alone, so each one by itself must be enough to refuse the toggle.
        a = ask(get("/ajax.htm?action=pacdnd", id.to_string(), header));
        EXPECT_EQ(a.body, empty) << header;
        EXPECT_EQ(extensions.get(row, str("dnd")).to_string(), "false") << header;
    }
    // The same site's page still toggles.
    ask(get("/ajax.htm?action=pacdnd", id.to_string(), "Sec-Fetch-Site: same-origin\r\nOrigin: http://pbx.example:8080\r\n"));
    // The change from false to true shows that the unchanged values above came from the refusal
    // and not from a toggle that had stopped working.
    EXPECT_EQ(extensions.get(row, str("dnd")).to_string(), "true");
}

TEST_F(ajax, a_browser_not_logged_in_gets_only_translations) {
    // The session carries alice's id and domain like a normal one. Only the first argument
    // differs, 4 in place of 2, so the refusals must come from the login state and not from a
    // missing account.
    str anonymous = make_session(4, {{"id", std::to_string(alice)}, {"domain", std::to_string(home)}});
    for (const char* q : {"action=verify_extension&extension=1", "action=sendim&im_dest=42&im_msg=x",
                          "action=wait_for_im", "action=load_template&page=x", "action=pacdnd"})
        EXPECT_TRUE(request(anonymous, q).none) << q;
    // The editor's texts are the administrator's: an empty body for others.
    answer a = request(anonymous, "action=load_translation&page=login&lang=en");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "");
}

TEST_F(ajax, editor_answers_by_rights_and_domain) {
    str user = alice_session();
    // Alice is an ordinary user. Naming a domain and a user gives the document without content,
    // while the requests below give a body of no length at all; the page can tell the two apart.
    answer a = request(user, "action=load_template&domain=5&user=6&page=p.htm&default=true");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.body, "<?xml version=\"1.0\"?>\r\n<resultSet></resultSet>\r\n");
    a = request(user, "action=load_template&page=p.htm");
    EXPECT_EQ(a.body, "");
    a = request(user, "action=load_translation&page=p&lang=de");
    EXPECT_EQ(a.body, "");
}

}  // namespace

TEST_F(ajax, dialplan_test_answers_for_the_plan_of_the_session_domain) {
    str id = alice_session();
    // Builds the smallest plan that can answer: one plan row in the home domain and one entry.
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("Out"), false, false);
    dial_plan.set(plan, str("domain"), str::format("%d", home), false, false);
    int e = dial_plan_entry.create_row(false);
    // An entry belongs to the plan whose row number is in its "id" column, so this line ties the
    // two together.
    dial_plan_entry.set(e, str("id"), str::format("%d", plan), false, false);
    dial_plan_entry.set(e, str("preference"), str("10"), false, false);
    dial_plan_entry.set(e, str("trunk"), str("-"), false, false);
    // 0049 matches this pattern, so the answer must come from this entry and show its preference
    // 10.
    dial_plan_entry.set(e, str("pattern"), str("0*"), false, false);
    answer a = request(id, "action=dialplan_test&dialplan=Out&input=0049");
    EXPECT_EQ(a.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(a.field("Content-Type"), "text/xml");
    EXPECT_EQ(a.body.rfind("<?xml version=\"1.0\"?>\r\n<ResultSet><output>", 0), 0u) << a.body;
    EXPECT_NE(a.body.find("<pref>10</pref></ResultSet>\r\n"), std::string::npos) << a.body;
    // The plan of another domain is not found.
    dial_plan.set(plan, str("domain"), str::format("%d", home + 100), false, false);
    // The same request now gives an empty result set, so a plan in another domain looks just like
    // a plan that does not exist.
    EXPECT_EQ(request(id, "action=dialplan_test&dialplan=Out&input=0049").body,
              "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n");
}
