// Stand-in for the plug-and-play User-Agent match: a pattern matches the texts that begin with it (a leading "^" dropped); no patterns are loaded from the descriptions yet.
#include "provisioning/pnp_user_agent.h"

std::vector<str> pnp_user_agent_patterns;

bool is_pnp_user_agent(const str& user_agent) {
    for (const str& pattern : pnp_user_agent_patterns) {
        str prefix = !pattern.empty() && pattern.at(0) == '^' ? pattern.substr(1) : pattern;
        if (!prefix.empty() && user_agent.left(prefix.length()) == prefix) return true;
    }
    return false;
}
