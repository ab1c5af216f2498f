/*
 * Builds one call's XML for an account by putting the account's alias name on its own side and the
 * user part of the call object's address on the other, then handing both to call_xml with their
 * account ids.
 */
#include "admin/call_state_xml.h"

#include "admin/web_client_state.h"
#include "config/table.h"

str call_state_xml(int account, int cobj, int leg, bool inbound) {
    str name = user_alias.get(users.get(account, str("alias")).to_int(), str("name"));
    str domain = users.get(account, str("domain"));
    str from, to;
    if (inbound) {
        // The account placed the call.
        from = name;
        to = address_user_part(cobjs.get(cobj, str("to")));
    } else {
        to = name;
        from = address_user_part(cobjs.get(cobj, str("from")));
    }
    auto account_of = [&](const str& alias_name) {
        // Searched only within the account's domain; a name without an alias there gives account
        // 0.
        int alias = user_alias.find2(str("domain"), domain, str("name"), alias_name);
        return alias ? user_alias.get(alias, str("user")).to_int() : 0;
    };
    watch_map only;
    only[name] = account;
    return call_xml(cobj, leg, account_of(from), account_of(to), from, to, only);
}
