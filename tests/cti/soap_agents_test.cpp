// SOAP AgentLogin and AgentLogout: the lookups of domain, agent and agent
// group, and the agent group's list of logged-in agents.
#include <gtest/gtest.h>

#include <string>

#include "cti/soap_requests.h"
#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Logs agents in and out of an agent group through the SOAP handlers and watches the group's
// agents column. Each test starts with the plain accounts 40 and 41 and the group 80 in one
// domain. The group's jump column holds the patterns that decide who may log in, and both columns
// sit in the group's acds record, which is reached through record_of. A refusal answers false, and
// the table of cases checks its log line for login and logout alike.
class soap_agents_test : public cti_tables {
protected:
    void SetUp() override {
        cti_tables::SetUp();
        d = add_domain("pbx.example");
        agent = add_account(d, "40");
        add_account(d, "41");
        group = add_account(d, "80", "acds");
        acds.set(record_of(group), str("jump"), str("40 41"), false, false);
    }
    static std::string ok(const char* element, bool value) {
        return answer_of(std::string("<sns:") + element + "><Ok>" + (value ? "true" : "false") + "</Ok></sns:" +
                         element + ">");
    }
    std::string agents() { return s(acds.get(record_of(group), str("agents"))); }
    int d = 0, agent = 0, group = 0;
};

TEST_F(soap_agents_test, login_and_logout_change_the_group_list) {
    // One body serves both calls, since login and logout read the same three elements.
    const std::string login = "<Agent>40</Agent><Domain>pbx.example</Domain><Acd>80</Acd>";
    EXPECT_EQ(s(soap_api_agent_login(str::from(login))), ok("AgentLoginResponse", true));
    EXPECT_EQ(agents(), "40");
    // Already in: true, nothing changes.
    EXPECT_EQ(s(soap_api_agent_login(str::from("<x:AGENT>40</x:AGENT><domain>pbx.example</domain><ACD>80</ACD>"))),
              ok("AgentLoginResponse", true));
    EXPECT_EQ(agents(), "40");
    EXPECT_EQ(s(soap_api_agent_logout(str::from(login))), ok("AgentLogoutResponse", true));
    EXPECT_EQ(agents(), "");
}

TEST_F(soap_agents_test, refusals_answer_false_with_their_log_line) {
    test_support::marked_log log(true);
    // The domain, agent and group are each wrong in turn. Number 41 exists but is a plain account,
    // so it must not pass as a group.
    const struct {
        const char* request;
        const char* logged;
    } cases[] = {
        {"<Agent>40</Agent><Domain>pbx.example</Domain>", "Invalid SOAP message"},
        {"<Agent>40</Agent><Domain>pbx.example</Domain><Acd></Acd>", "Invalid SOAP message"},
        {"<Agent>99</Agent><Domain>pbx.example</Domain><Acd>80</Acd>", "User (99) not found"},
        {"<Agent>40</Agent><Domain>pbx.example</Domain><Acd>41</Acd>", "ACD (41) not found"},
        {"<Agent>40</Agent><Domain>pbx.example</Domain><Acd>&lt;b&gt;</Acd>", "ACD (<b>) not found"},
        {"<Agent>40</Agent><Domain>nowhere.example</Domain><Acd>80</Acd>", "Worng domain name (nowhere.example)"},
    };
    for (const auto& c : cases) {
        int logged = log.count(c.logged);
        EXPECT_EQ(s(soap_api_agent_login(str(c.request))), ok("AgentLoginResponse", false)) << c.request;
        EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
        // A separate line, so the next one is not folded into a repeat.
        write_log(LOG_GENERAL, 0, str("next case"), str::null);
        // The count is read again because the login has just raised it; the logout must add a
        // further line of its own.
        logged = log.count(c.logged);
        EXPECT_EQ(s(soap_api_agent_logout(str(c.request))), ok("AgentLogoutResponse", false)) << c.request;
        EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
        write_log(LOG_GENERAL, 0, str("next case"), str::null);
    }
    // The group's patterns decide: an empty jump lets nobody in.
    acds.set(record_of(group), str("jump"), str(), false, false);
    // This request would succeed with the patterns from SetUp. Only jump has changed, so the
    // refusal comes from there, and the list must stay empty.
    EXPECT_EQ(s(soap_api_agent_login(str("<Agent>40</Agent><Domain>pbx.example</Domain><Acd>80</Acd>"))),
              ok("AgentLoginResponse", false));
    EXPECT_EQ(agents(), "");
}

}  // namespace
