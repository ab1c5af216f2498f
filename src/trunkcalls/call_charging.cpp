#include "trunkcalls/call_charging.h"

#include <climits>
#include <vector>

#include "config/call_columns.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "link/message_commands.h"
#include "sip/constants.h"
#include "trunkcalls/money.h"
#include "trunkcalls/rates.h"

namespace {

// The leg whose account pays: the other party of the given leg (never a
// fork that lost).
int charged_leg_of(int cobj, int leg) { return cobj_other_leg(cobj, leg); }

// The charging period in seconds: a positive number of at most a day.
// Anything else would re-arm the timer at once and charge without end.
int period_seconds(const str& cd) {
    if (!cd.is_integer()) return 0;
    int seconds = cd.to_int();
    return seconds > 0 && seconds <= 86400 ? seconds : 0;
}

}  // namespace

void cobj_charge_step(int cobj, int leg, const str& call_id, const str& upfront, bool silent) {
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("Call object %d: charge step for leg %d (%s), upfront \"%s\"%s", cobj, leg, call_id,
                              upfront.left(40), silent ? ", silent" : ""),
                  str::null);
    int charged = charged_leg_of(cobj, leg);
    if (!charged) return;
    str cd = legs.get(charged, call_column::cd);
    if (cd.empty()) return;
    // A timer that fires while the ended call's legs wait for their
    // hang-up would charge a call that is over.
    if (legs.get(charged, call_column::state) == c_terminated) return;
    int period = period_seconds(cd);
    if (!period) {
        if (log_enabled(LOG_APP, 4))
            write_log(LOG_APP, 4,
                      str::format("Charging: leg %d of call object %d has no usable charging period \"%s\", not charged",
                                  charged, cobj, cd.left(40)),
                      str::null);
        return;
    }
    int account = legs.cell(charged, call_column::cu).to_int();
    str cp = legs.get(charged, call_column::cp);
    str price = cp.word(0, ' '), currency = cp.word(1, ' ');

    if (!upfront.empty()) charge_credit(account, upfront);
    if (!has_credit(account, price)) {
        cobj_terminate(cobj, 486, c_busy);
        return;
    }
    charge_credit(account, price);
    str total = decimal_add(legs.get(charged, call_column::cc), price);
    legs.set(charged, call_column::cc, total, true, false);

    srv_set_dialog_timeout(call_id, str::format("%d", period * 1000), str("tocrg"), str());

    str beep = domains.get(cobjs.cell(cobj, call_column::domain).to_int(), str("charge_beep"));
    if (!silent && beep != "never") {
        if (!has_credit(account, price))
            srv_set_playfile_speed(call_id, bi_charge3, true, false, str());
        else if (beep == "always")
            srv_set_playfile_speed(call_id, bi_charge1, true, false, str());
    }
    srv_send_aoc(call_id, aoc_body(total, currency));
}
