// Stand-in for the placed-call work: caller::start rings the account's registrations or dials the number; cell phones (cell_c2d) are not called yet.
#include <climits>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/extension_capacity.h"
#include "calls/registration_ringing.h"
#include "calls/time_segments.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "groups/group_handlers.h"
#include "messaging/call_ivr.h"
#include "provisioning/ringtone_entries.h"
#include "sip/constants.h"
#include "trunkcalls/trunk_calls.h"

int caller::create(int account, const str& from, const str& to) {
    int row = cobjs.create_row(false);
    int domain = get_user_domain(account);
    cobjs.set(row, str("i1"), str::format("%d", account), false, false);
    cobjs.set(row, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(row, str("lang"), get_user_audio_language(account, domain), false, false);
    cobjs.set(row, str("from"), from, false, false);
    cobjs.set(row, str("to"), to, true, false);
    cobj_set_ivr(row, 0, c_type_caller);
    cobj_set_state(row, c_idle);
    return row;
}

namespace {

void set_columns(int cobj, const char* purpose, const str& destination, int seconds) {
    cobjs.set(cobj, str("is"), str(purpose), false, false);
    cobjs.set(cobj, str("i2"), str::format("%d", seconds), false, false);
    cobjs.set(cobj, str("i3"), destination, true, false);
}

}  // namespace

void caller::start_camp(const str& destination, bool swap, int seconds) {
    set_columns(cobj_, "camp", destination, seconds);
    cobjs.set(cobj_, str("i6"), str(swap ? "true" : "false"), true, false);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

void caller::start_mwi(const str& destination, int seconds) {
    set_columns(cobj_, "mwi", destination, seconds);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

void caller::start_wakeup(const str& destination, const str& text, int seconds) {
    set_columns(cobj_, "wakeup", destination, seconds);
    cobjs.set(cobj_, str("i5"), text, true, false);
    if (!start(destination, str(), false)) cobj_terminate(cobj_, 486, c_busy);
}

void caller::start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                      int seconds) {
    set_columns(cobj_, "cb", destination, seconds);
    cobjs.set(cobj_, str("i5"), account_text, false, false);
    cobjs.set(cobj_, str("i4"), name_account_text, true, false);
    if (!start(destination, tag, false)) cobj_terminate(cobj_, 486, c_busy);
}

bool caller::start(const str& destination, const str& tag, bool auto_answer) {
    int account = cobjs.get(cobj_, str("i1")).to_int();
    str tapi = tag.empty() ? str() : str::format("%d %s", account, tag);
    int target = find_user(get_user_domain(account), destination, false);
    if (!target) {
        int leg = 0;
        if (cobj_dial_number(leg, cobj_, 0, account, destination, str(), INT_MIN) != 0) return false;
        if (leg && !tapi.empty()) legs.set(leg, str("tapi"), tapi, true, true);
        cobj_set_segment(cobj_, str("dr"));
        return true;
    }
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(target), str());
    if (regs.empty() || !extension_can_take_call(target, true, false)) return false;
    // The first party sees the call as coming from the other party.
    std::vector<int> rung = cobj_ring_registrations(
        regs, cobj_, 0, cobjs.get(cobj_, str("to")), cobjs.get(cobj_, str("from")), 0, target, false,
        auto_answer ? call_info_auto_answer : call_info_internal, get_extension_setting(account, str("picture")), true);
    for (int leg : rung) {
        legs.set(leg, str("inbound"), str("true"), false, false);
        if (!tapi.empty()) legs.set(leg, str("tapi"), tapi, false, false);
        legs.save_row(leg, true);
    }
    cobj_set_segment(cobj_, str("dr"));
    return true;
}
