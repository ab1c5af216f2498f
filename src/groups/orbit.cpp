/*
 * Runs a parked call for the length of one event. The constructor loads the call object's row, one
 * handler acts on it, and the destructor stores what changed. Parking answers the caller, starts
 * the music and may set a timer named park_reminder; when that timer fires, the call is either
 * handed to an attendant that rings the parker or the timer is set again.
 */
#include "groups/orbit.h"

#include "calls/call_objects.h"
#include "calls/leg_termination.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "groups/column_writer.h"
#include "groups/timer_seconds.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "calls/call_ivr.h"
#include "sip/constants.h"
#include "voice/attendant.h"
#include "voice/caller_screening.h"

// Zero or negative arguments become 0, and a missing leg is then read from the row. The loaded_
// members keep the values as read, so the destructor can tell which ones a handler changed.
orbit::orbit(int cobj, int leg) : cobj_(cobj > 0 ? cobj : 0), leg_(leg > 0 ? leg : 0) {
    if (!leg_) leg_ = cobjs.get(cobj_, str("leg")).to_int();
    call_id_ = legs.get(leg_, str("id"));
    state_ = loaded_is_ = cobjs.get(cobj_, str("is"));
    digits_ = loaded_i1_ = cobjs.get(cobj_, str("i1"));
    if_ = loaded_if_ = cobjs.get(cobj_, str("if"));
    parker_ = cobjs.get(cobj_, str("ia")).to_int();
    account_ = cobjs.get(cobj_, str("iu")).to_int();
    domain_ = get_user_domain(account_);
}

// Nothing is written when the call was handed on (cobj_ is 0) or its row has been deleted
// meanwhile; writing then would touch a row this object no longer owns.
orbit::~orbit() {
    if (!cobj_ || !cobjs.has_row(cobj_)) return;
    cobj_column_writer w(cobj_, true);
    w.put("is", state_, loaded_is_);
    w.put("if", if_, loaded_if_);
    w.put("i1", digits_, loaded_i1_);
}

void orbit::on_new_call() {
    // The other legs go first, so that only the parked caller remains. Clearing the old dialog
    // timeout must come before the reminder is set below, or it would remove the new timer.
    cobj_drop_other_legs(cobj_, leg_);
    srv_clear_dialog_timeout(call_id_);
    srv_set_dialog_state(leg_, call_id_, str(), false, false, false, str(), true, 200, c_ok, str(), false);
    cobj_set_state(cobj_, c_connected);
    srv_set_moh_file(call_id_, hold_music(), 65536, 4);

    // A call that was not parked by an extension has nobody to ring back, so it gets music but no
    // timer.
    if (parker_ <= 0 || !is_extension(parker_)) return;
    str reminder = orbits.get(users.get(account_, str("id")).to_int(), str("reminder"));
    // The orbit's own reminder wins and the domain's value is only a fallback. An orbit set to
    // "false" thus turns the reminder off even when the domain has one.
    if (reminder.empty()) reminder = domains.get(domain_, str("park_reminder"));
    if (reminder.empty() || reminder == "false") return;
    // A tenant's text: read saturating; no number (as "true") or none above 0 is a minute.
    int64_t seconds = parse_seconds_saturating(reminder);
    if (seconds <= 0) seconds = 60;
    srv_set_dialog_timeout(call_id_, timer_ms_text(seconds), str("park_reminder"), str());
}

str orbit::hold_music() {
    int moh = orbits.get(users.get(account_, str("id")).to_int(), str("moh")).to_int();
    if (moh > 0 && mohs.has_row(moh)) {
        str owner = mohs.get(moh, str("domain"));
        // Music with an owner is played only in that owner's domain, while music without one is
        // open to all; otherwise the domain's default is used.
        if (owner.empty() || owner == decimal(domain_)) return mohs.get(moh, str("string"));
    }
    return get_domain_moh(domain_);
}

void orbit::on_timeout(const str& kind) {
    if (kind != "park_reminder" || !cobj_) return;
    if (parker_ > 0 && extension_is_reachable(parker_)) {
        log_app(5, str("Park reminder"));
        int cobj = legs.get(leg_, str("ref")).to_int();
        if (!cobj) cobj = cobj_;
        // Cleared before the attendant takes over, so that this object's destructor does not write
        // its old values over the attendant's state.
        cobj_ = 0;
        cobj_set_ivr(cobj, 0, c_type_attendant);
        attendant(cobj, leg_).new_call(parker_, false);
        return;
    }
    log_app(5, str("Park reminder failed, retry in 20 seconds"));
    // The same timer name is used again, so each failed try leads back here 20 seconds later until
    // the parker is reachable or the timer is cleared.
    srv_set_dialog_timeout(call_id_, str("20000"), str("park_reminder"), decimal(account_));
}

void orbit::on_dtmf(const str& digits) {
    if (digits.length() != 1) {
        log_app(0, str::format("Received unknown DTMF %s", digits));
        return;
    }
    // Only the newest keys are kept, so a caller pressing keys for hours
    // never grows the row.
    digits_ += digits;
    if (digits_.length() > max_digits) digits_ = digits_.right(max_digits);
}
