/*
 * Starts calls that the exchange places itself and passes existing calls and agent logins on to
 * the group handlers. The start functions share one path: caller::create makes a call object for
 * the account, and a short-lived caller built on its number starts the wanted mode.
 * hand_call_to_group takes a call object that already exists, binds it to the target and lets the
 * matching handler treat it as a new call. The button functions use queue 0 to mean all agent
 * groups.
 */
#include "groups/service_handover.h"

#include "groups/agent_groups.h"
#include "groups/agent_membership.h"
#include "groups/group_handlers.h"
#include "calls/call_ivr.h"
#include "sip/constants.h"

void start_camp_callback(int account, const str& from, const str& to, const str& destination, bool swap,
                         int seconds) {
    caller(caller::create(account, from, to), 0).start_camp(destination, swap, seconds);
}

void start_wakeup_caller(int account, const str& from, const str& to, const str& destination, const str& text,
                         int seconds) {
    int cobj = caller::create(account, from, to);
    caller(cobj, 0).start_wakeup(destination, text, seconds);
}

void start_callback_caller(int account, const str& from, const str& to, const str& destination,
                           const str& account_text, const str& name_account_text, const str& tag, int seconds) {
    int cobj = caller::create(account, from, to);
    caller(cobj, 0).start_cb(destination, account_text, name_account_text, tag, seconds);
}

void start_cell_mwi_caller(int account, const str& from, const str& to, const str& number, int seconds) {
    int cobj = caller::create(account, from, to);
    caller c(cobj, 0);
    c.start_mwi(number, seconds);
}

bool hand_call_to_group(int cobj, int target, const str& type) {
    if (type == "hunts") {
        // The target and type go into the call object first, because the handler built next is
        // given only the call object's number, not the target.
        cobj_set_ivr(cobj, target, c_type_hunt);
        hunt(cobj, 0).on_new_call();
    } else if (type == "conferences") {
        cobj_set_ivr(cobj, target, str("conference"));
        conference(cobj, 0).on_new_call();
    } else if (type == "orbits") {
        cobj_set_ivr(cobj, target, str("orbit"));
        orbit(cobj, 0).on_new_call();
    } else if (type == "hoots") {
        cobj_set_ivr(cobj, target, str("hoot"));
        hoot(cobj, 0).on_new_call();
    } else if (type == "acds") {
        cobj_set_ivr(cobj, target, str("acd"));
        acd(cobj, 0).on_new_call();
    } else {
        // Nothing has been written at this point, so on false the call object is unchanged.
        return false;
    }
    return true;
}

void agent_login_by_button(int account, int queue) {
    if (queue)
        acd_agent_login(account, queue);
    else
        acd_agent_login_all(account);
}

void agent_logout_by_button(int account, int queue) {
    if (queue)
        acd_agent_logout(account, queue);
    else
        acd_agent_logout_all(account);
}
