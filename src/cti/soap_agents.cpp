// SOAP AgentLogin and AgentLogout: an agent account into or out of an
// agent group's list of logged-in agents.
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"
#include "groups/agent_membership.h"

namespace {

// Holds the steps shared by login and logout: read three names, resolve them to numbers and call
// the given operation. The caller supplies the response element and the operation; each failed
// step answers false before the operation runs.
str agent_request(const str& content, const char* element, bool (*operation)(int, int)) {
    str agent_name, domain_name, group_name;
    soap_read_children(content, [&](const str& name, const str& value) {
        str lower = name.to_lower();
        if (lower == "agent")
            agent_name = value;
        else if (lower == "domain")
            domain_name = value;
        else if (lower == "acd")
            group_name = value;
        return true;
    });
    // Builds the answer for every exit, so refusals and results have the same form.
    auto done = [&](bool ok) {
        return soap_envelope(str::format("<sns:%s>", element) + soap_ok(ok) + str::format("</sns:%s>", element));
    };
    // All three names are required; an empty element counts as missing.
    if (agent_name.empty() || domain_name.empty() || group_name.empty()) {
        soap_log_invalid(content);
        return done(false);
    }
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Worng domain name (%s)", domain_name));
        return done(false);
    }
    // Agent and group are both looked up in the one named domain, so a request cannot join an
    // agent to a group of another domain.
    int agent = find_user(domain, agent_name, false);
    if (!agent) {
        soap_log5(str::format("User (%s) not found", agent_name));
        return done(false);
    }
    int group = find_user(domain, group_name, false);
    // The lookup finds accounts of other types too, so the type must confirm that the name belongs
    // to an agent group.
    if (!group || users.get(group, str("type")) != "acds") {
        soap_log5(str::format("ACD (%s) not found", group_name));
        return done(false);
    }
    // The operation's own result becomes the answer.
    return done(operation(agent, group));
}

}  // namespace

str soap_api_agent_login(const str& content) {
    return agent_request(content, "AgentLoginResponse", acd_agent_login);
}

str soap_api_agent_logout(const str& content) {
    return agent_request(content, "AgentLogoutResponse", acd_agent_logout);
}
