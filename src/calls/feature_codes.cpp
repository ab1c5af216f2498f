#include "calls/feature_codes.h"

#include "config/call_columns.h"
#include "calls/call_ivr.h"
#include "calls/call_listeners.h"
#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls/leg_termination.h"
#include "config/lookup.h"
#include "config/table.h"
#include "sip/constants.h"

namespace {

// The codes the star-code handler carries out: every feature-code column of
// domains but retrieve, pickup, connect and the trunk take-over, which are
// handled here.
const char* const starcode_columns[] = {
    "code_park",   "code_return",   "code_redial",    "code_cfr",          "code_cfaa",     "code_cfae",
    "code_cfad",   "code_cfbe",     "code_cfbd",      "code_cfne",         "code_cfnd",     "code_bcide",
    "code_bcidd",  "code_banoe",    "code_banod",     "code_dnde",         "code_dndd",     "code_agent_login",
    "code_agent_logout", "code_clrvm", "code_intercom", "code_govm",       "code_rec",      "code_transfer",
    "code_conf",   "code_trace",    "code_vme",       "code_vmd",          "code_barge",    "code_listen",
    "code_teach",  "code_white",    "code_black",     "code_page",         "code_seize",    "code_unseize",
    "code_callcell", "code_wakeup", "code_credit",    "code_cleanup",      "code_c2",
};
static_assert(sizeof(starcode_columns) / sizeof(starcode_columns[0]) == 41);

bool begins_with_code(const str& text, const str& prefix) {
    return !prefix.empty() && text.length() >= prefix.length() && text.left(prefix.length()) == prefix;
}

void start_starcode(int cobj, int caller, const str& number) {
    cobj_set_ivr(cobj, caller, c_type_starcode);
    start_star_code(cobj, number);
}

bool retrieve(int cobj, int primary, int caller, const str& rest, const str& number) {
    if (rest.empty() && get_extension_setting(caller, str("orbits")) == "*") {
        start_starcode(cobj, caller, number);
        return true;
    }
    if (rest == "*") {
        // A caller leaving a message in the dialling extension's own box.
        for (int box :
             cobjs.select2(call_column::iu, decimal(caller), call_column::type, c_type_mailbox, 2147483647, 0, false)) {
            if (box == cobj) continue;
            cobj_set_ivr(cobj, caller, c_type_starcode);
            cobj_adopt_leg(box, primary, cobjs.cell(box, call_column::leg).to_int());
            return true;
        }
        return false;
    }
    int parked = parked_call_source(caller, rest);
    if (!parked || parked == cobj) return false;
    int leg = legs.find(call_column::ref, decimal(parked));
    cobj_adopt_leg(parked, primary, leg);
    return true;
}

bool pickup(int cobj, int primary, int caller, const str& rest) {
    int ringing = rest.empty() ? undirected_pickup_call_source(caller, primary)
                               : pickup_call_source(caller, primary, rest, true);
    if (!ringing || !legs.has_row(ringing)) return false;
    int other = legs.cell(ringing, call_column::ref).to_int();
    if (other == cobj) return false;
    cobj_drop_other_legs(other, ringing);
    cobj_adopt_leg(other, primary, ringing);
    return true;
}

bool take_over_trunk_call(int cobj, int primary, int caller) {
    for (int trunk_leg : legs.select(call_column::ext, decimal(caller), 2147483647, 0, false)) {
        if (legs.cell(trunk_leg, call_column::trunk).empty()) continue;
        int other = legs.cell(trunk_leg, call_column::ref).to_int();
        if (other == cobj) continue;
        leg_terminate(other, trunk_leg, 486, c_busy);
        // The party of the trunk call, never a fork of it that lost.
        int partner = cobj_other_leg(other, trunk_leg);
        if (partner) {
            cobj_adopt_leg(other, primary, partner);
            return true;
        }
    }
    return false;
}

bool connect_to_leg(int cobj, int primary, const str& rest) {
    if (!rest.is_integer()) return false;
    int target = rest.to_int();
    if (target <= 0 || !legs.has_row(target) || !legs_in_same_domain(primary, target)) return false;
    int other = legs.cell(target, call_column::ref).to_int();
    // Connecting a call to itself would end the very call that asked.
    if (other == cobj) return false;
    cobj_drop_other_legs(other, target);
    cobj_adopt_leg(other, primary, target);
    return true;
}

}  // namespace

bool is_star_code(int domain, const str& number) {
    for (const char* column : starcode_columns)
        if (begins_with_code(number, domains.get(domain, str(column)))) return true;
    return false;
}

bool legs_in_same_domain(int leg, int other) {
    int a = legs.cell(leg, call_column::ref).to_int(), b = legs.cell(other, call_column::ref).to_int();
    if (!cobjs.has_row(a) || !cobjs.has_row(b)) return false;
    return cobjs.get(a, call_column::domain) == cobjs.get(b, call_column::domain);
}

bool cobj_dial_feature_code(int cobj, int primary_leg, int caller, int domain, const str& number) {
    str code = domains.get(domain, str("code_retrieve"));
    if (begins_with_code(number, code) && retrieve(cobj, primary_leg, caller, number.substr(code.length()), number))
        return true;
    code = domains.get(domain, str("code_pickup"));
    if (begins_with_code(number, code) && pickup(cobj, primary_leg, caller, number.substr(code.length()))) return true;
    code = domains.get(domain, str("code_c1"));
    if (!code.empty() && number == code && take_over_trunk_call(cobj, primary_leg, caller)) return true;
    code = domains.get(domain, str("code_connect"));
    if (begins_with_code(number, code) && connect_to_leg(cobj, primary_leg, number.substr(code.length()))) return true;
    if (!is_star_code(domain, number)) return false;
    start_starcode(cobj, caller, number);
    if (caller) {
        int line = colines.find(str("user"), decimal(caller));
        if (line) coline_unseize(line);
    }
    return true;
}
