#include "calls/dialog_policy.h"

#include "calls/caller_identification.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "link/dialog_setup_commands.h"
#include "sip/address.h"
#include "sip/constants.h"

namespace {

// Found, Trunk true, nothing to prove: a trunk (or the loopback trunk)
// vouches for the caller.
void send_trunk_policy(const dialog_policy_query& query) {
    srv_set_dialog_policy(true, true, query.call_id, str(), str(), str(), str(), str());
}

bool from_user_is_empty(const dialog_policy_query& query) {
    sip_address from(query.from);
    return from.uri().get_user().empty();
}

void send_unknown_policy(const dialog_policy_query& query) {
    srv_set_dialog_policy(false, false, query.call_id, str(), str(), str(), str(), str());
}

// A caller unknown in a domain the exchange serves is challenged exactly as
// a known one, against a password nobody has: the answers (challenge, then
// the same refusal) do not tell which account names exist. Only the log
// does.
void send_unknown_caller_challenge(const dialog_policy_query& query) {
    sip_address from(query.from);
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("Call from unknown user %s answered as a wrong password", from.uri().print()), str::null);
    srv_set_dialog_policy(true, false, query.call_id, str(), literal_uri_host(from.uri()), from.uri().get_user(),
                          random_hex(32), str());
}

}  // namespace

void send_extension_dialog_policy(int account, const dialog_policy_query& query) {
    sip_address from(query.from);
    srv_set_dialog_policy(true, false, query.call_id, get_extension_setting(account, str("auth_adr")),
                          literal_uri_host(from.uri()), from.uri().get_user(),
                          get_extension_setting(account, str("password")), str());
}

void cobj_on_dialog_policy(const dialog_policy_query& query) {
    int trunk = trunk_row_of(query.trunk);
    int account = 0, domain = 0;
    find_user_by_address(query.from, account, domain);
    if (!account) {
        if (!query.trunk.empty()) send_trunk_policy(query);
        else if (domain && !from_user_is_empty(query)) send_unknown_caller_challenge(query);
        else send_unknown_policy(query);
        return;
    }
    if (query.trunk == c_trunk_loopback) {
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str("No authentication of user because call comes from loopback trunk"), str::null);
        send_trunk_policy(query);
        return;
    }
    resolve_trunk_or_account(trunk, account);
    if (trunk && trunks.get(trunk, str("redirect")) == "true") {
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str("No authentication of user because call comes from trusted trunk"), str::null);
        send_trunk_policy(query);
        return;
    }
    if (account && is_extension(account)) {
        send_extension_dialog_policy(account, query);
        return;
    }
    // An account that is no extension (a hunt group, a disabled one) cannot
    // call either; it must not answer differently from a missing one.
    if (query.trunk.empty() && domain && !from_user_is_empty(query)) send_unknown_caller_challenge(query);
    else send_unknown_policy(query);
}
