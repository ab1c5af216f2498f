// Calls the exchange places itself: the handler's columns, creation, the
// starters and the placing of the first leg (see caller.h).
#include "groups/caller.h"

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
#include "core/log.h"
#include "groups/column_writer.h"
#include "calls/call_ivr.h"
#include "config/ringtone_entries.h"
#include "sip/constants.h"
#include "trunkcalls/trunk_calls.h"

caller::caller(int c, int l) : cobj(c), leg(l) {
    if (leg == 0) leg = cobjs.get(cobj, str("leg")).to_int();
    dialog_id = leg ? legs.get(leg, str("id")) : str();
    is = loaded_is = cobjs.get(cobj, str("is"));
    loaded_i1 = cobjs.get(cobj, str("i1"));
    loaded_i2 = cobjs.get(cobj, str("i2"));
    i3 = loaded_i3 = cobjs.get(cobj, str("i3"));
    i4 = loaded_i4 = cobjs.get(cobj, str("i4"));
    i5 = loaded_i5 = cobjs.get(cobj, str("i5"));
    loaded_i6 = cobjs.get(cobj, str("i6"));
    i1 = loaded_i1.to_int();
    i2 = loaded_i2.to_int();
    swap = loaded_i6 == "true";
}

caller::~caller() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    cobj_column_writer w(cobj, false);
    w.put("is", is, loaded_is);
    w.put("i1", decimal(i1), loaded_i1);
    w.put("i2", decimal(i2), loaded_i2);
    w.put("i3", i3, loaded_i3);
    w.put("i4", i4, loaded_i4);
    w.put("i5", i5, loaded_i5);
    // An unset i6 stays unset unless the flag is on.
    if (swap != (loaded_i6 == "true")) w.put("i6", str(swap ? "true" : "false"), loaded_i6);
}

int caller::create(int account, const str& from, const str& to) {
    int row = cobjs.create_row(false);
    int domain = get_user_domain(account);
    cobjs.set(row, str("i1"), decimal(account), false, false);
    cobjs.set(row, str("domain"), decimal(domain), false, false);
    cobjs.set(row, str("lang"), get_user_audio_language(account, domain), false, false);
    cobjs.set(row, str("from"), from, false, false);
    cobjs.set(row, str("to"), to, true, false);
    cobj_set_ivr(row, 0, c_type_caller);
    cobj_set_state(row, c_idle);
    return row;
}

bool caller::start_with(const char* purpose, const str& destination, int seconds, const str& tag, bool auto_answer) {
    is = purpose;
    i2 = seconds;
    i3 = destination;
    if (start(destination, tag, auto_answer)) return true;
    cobj_terminate(cobj, 486, c_busy);
    return false;
}

void caller::start_camp(const str& destination, bool swap_flag, int seconds) {
    swap = swap_flag;
    start_with("camp", destination, seconds, str(), false);
}

void caller::start_mwi(const str& destination, int seconds) { start_with("mwi", destination, seconds, str(), false); }

bool caller::start_c2d(const str& destination, const str& second, const str& tag, int seconds) {
    i5 = second;
    if (start_with("c2d", destination, seconds, tag, false)) return true;
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str("c2d: create call failed"), str::null);
    return false;
}

bool caller::start_c2d2(const str& destination, const str& second, const str& tag, int seconds) {
    i5 = second;
    if (start_with("c2d2", destination, seconds, tag, true)) return true;
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str("c2d2: create call failed"), str::null);
    return false;
}

void caller::start_wakeup(const str& destination, const str& text, int seconds) {
    i5 = text;
    start_with("wakeup", destination, seconds, str(), false);
}

void caller::start_cb(const str& destination, const str& account_text, const str& name_account_text, const str& tag,
                      int seconds) {
    i5 = account_text;
    i4 = name_account_text;
    start_with("cb", destination, seconds, tag, false);
}

namespace {

// Dials the number through the dial plan of the account; the new leg gets
// the tag's TAPI text. False when the dial plan cannot place it.
bool dial_first_leg(int cobj, int account, const str& number, const str& tapi, int* out_leg) {
    int leg = 0;
    if (cobj_dial_number(leg, cobj, 0, account, number, str(), INT_MIN) != 0) return false;
    if (leg && !tapi.empty()) legs.set(leg, str("tapi"), tapi, true, true);
    if (out_leg) *out_leg = leg;
    return true;
}

}  // namespace

bool caller::start(const str& destination, const str& tag, bool auto_answer) {
    str tapi = tag.empty() ? str() : str::format("%d %s", i1, tag);
    int target = find_user(get_user_domain(i1), destination, false);
    if (!target) {
        if (!dial_first_leg(cobj, i1, destination, tapi, nullptr)) return false;
        cobj_set_segment(cobj, str("dr"));
        return true;
    }
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(target), str());
    bool cells_too = get_extension_setting(i1, str("cell_c2d")) == "true";
    if (regs.empty() && !cells_too) return false;
    if (!extension_can_take_call(target, true, false)) return false;
    // The first party sees the call as coming from the other party.
    std::vector<int> rung = cobj_ring_registrations(
        regs, cobj, 0, cobjs.get(cobj, str("to")), cobjs.get(cobj, str("from")), 0, target, false,
        auto_answer ? call_info_auto_answer : ringtone_internal, get_extension_setting(i1, str("picture")), true);
    for (int l : rung) {
        legs.set(l, str("inbound"), str("true"), false, false);
        if (!tapi.empty()) legs.set(l, str("tapi"), tapi, false, false);
        legs.save_row(l, true);
    }
    if (cells_too) {
        std::vector<int32_t> cell_rows = cells.select(str("user"), decimal(i1), 1, 0, false);
        if (cell_rows.empty()) return false;
        int cell_leg = 0;
        if (!dial_first_leg(cobj, i1, cells.get(cell_rows[0], str("number")), tapi, &cell_leg)) return false;
        if (cell_leg) legs.set(cell_leg, str("ext"), decimal(i1), true, true);
    }
    cobj_set_segment(cobj, str("dr"));
    return true;
}
