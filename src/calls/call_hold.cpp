#include "calls/call_hold.h"

#include <cstdint>

#include "calls/call_listeners.h"
#include "config/call_columns.h"
#include "calls/call_objects.h"
#include "calls/call_progress.h"
#include "calls/leg_state.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "sip/constants.h"

namespace {

// The leg named by a link Call-ID; an empty one names none (legs started by
// this side have an empty id until the server reports their number).
int leg_of(const str& call_id) { return call_id.empty() ? 0 : legs.find(call_column::id, call_id); }

void log_not_found(const char* event, int level, const str& call_id) {
    if (log_enabled(LOG_SIP, level))
        write_log(LOG_SIP, level, str::format("%S: Call %s not found", event, call_id), str::null);
}

// A decimal count of milliseconds; anything else counts as 0.
int64_t read_ms(const str& text) {
    int64_t v = 0;
    for (int i = 0; i < text.length() && i < 18; i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') return i == 0 ? 0 : v;
        v = v * 10 + int64_t(c - '0');
    }
    return v;
}

// Closes the call object's hold interval: its milliseconds go to dh.
void close_hold_interval(int cobj) {
    str start = cobjs.get(cobj, call_column::hs);
    if (start.empty()) return;
    uint64_t now = timestamp::now().value, since = timestamp::from_text(start).value;
    int64_t held = now > since ? int64_t(now - since) : 0;   // a clock set back counts nothing
    int64_t total = read_ms(cobjs.get(cobj, call_column::dh)) + held;
    cobjs.set(cobj, call_column::dh, str::format("%d", (long long)total), false, false);
    cobjs.set(cobj, call_column::hs, str(), true, false);
}

// The music the other party hears: the type's own, else the domain's.
str music_source(int cobj, const str& type) {
    str source;
    if (call_type_music_source(cobj, type, source)) return source;
    return get_domain_moh(cobjs.cell(cobj, call_column::domain).to_int());
}

// 200 "Ok" with nothing to play and no digit analysis.
void send_plain_ok(int leg) {
    srv_set_dialog_state(leg, legs.get(leg, call_column::id), str(), false, false, false, str(), false, 200, c_ok,
                         str(), false);
}

}  // namespace

void cobj_on_dialog_hold(const dialog_hold_event& event) {
    int leg = leg_of(event.call_id);
    if (!leg) {
        log_not_found("Hold", 1, event.call_id);
        return;
    }
    if (!legs.cell(leg, call_column::trunk).empty()) {
        if (log_enabled(LOG_APP, 6)) write_log(LOG_APP, 6, str("Call hold from trunk"), str::null);
        return;
    }
    int cobj = legs.cell(leg, call_column::ref).to_int();
    if (!cobjs.has_row(cobj)) {
        // The call object went while the event was on its way.
        if (log_enabled(LOG_APP, 6))
            write_log(LOG_APP, 6, str::format("Hold: Call %s has no call object", event.call_id), str::null);
        return;
    }
    bool hold = event.state == c_recvonly || event.state == c_sendonly || event.state == c_inactive;
    if (hold) {
        leg_set_state(leg, c_holding);
        // A repeated hold (a refreshed offer while held) keeps the start, or
        // the time already held would be lost.
        if (cobjs.cell(cobj, call_column::hs).empty())
            cobjs.set(cobj, call_column::hs, timestamp::now().to_text(), true, false);
    } else {
        leg_set_state(leg, c_connected);
        close_hold_interval(cobj);
    }
    str type = cobjs.get(cobj, call_column::type);
    // Whether the exchange plays music to the other party, as the call type
    // answers it; types without hold handling answer no.
    if (!call_type_plays_music(cobj, type, leg == cobj_primary_leg(cobj))) return;
    int other = cobj_other_leg(cobj, leg);
    if (!other) return;
    leg_set_state(other, hold ? c_onhold : c_connected);
    str other_id = legs.get(other, call_column::id);
    if (hold) {
        srv_set_moh_file(other_id, music_source(cobj, type), 65536, 4);
        send_plain_ok(leg);
        send_plain_ok(other);
    } else {
        connect_legs(other_id, event.call_id, true, false);
    }
}

void cobj_on_dialog_eof(const dialog_eof_event& event) {
    int leg = leg_of(event.call_id);
    if (!leg) {
        log_not_found("EOF", 8, event.call_id);
        return;
    }
    if (mailbox_marker_eof(leg)) return;
    int cobj = legs.cell(leg, call_column::ref).to_int();
    str type = cobjs.get(cobj, call_column::type);
    if (leg == cobj_primary_leg(cobj)) {
        call_type_eof(cobj, type);
        return;
    }
    call_type_member_eof(cobj, type, event.call_id, leg);
}

void cobj_on_dialog_timeout(const dialog_timeout_event& event) {
    int leg = leg_of(event.call_id);
    if (!leg) {
        log_not_found("Timeout", 1, event.call_id);
        return;
    }
    int cobj = legs.cell(leg, call_column::ref).to_int();
    if (event.arg1 == "tocrg") {
        charge_step(cobj, leg, event.call_id, str(), false);
        return;
    }
    str type = cobjs.get(cobj, call_column::type);
    call_type_timeout(cobj, type, leg, event);
}
