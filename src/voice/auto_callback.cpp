/*
 * Starts the callbacks that callers requested from extensions they could not reach.
 * check_auto_callback() finds a request naming the account on either side and goes on when the
 * other side has no leg. start_auto_callback() then checks the accounts and the requester's phone,
 * deletes the request and reports it through camp_callback_due. Deleting comes before the
 * notification, so a listener does not find the request still pending.
 */
#include "voice/auto_callback.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/address.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"
#include "voice/caller_screening.h"
#include "voice/voice_listeners.h"

namespace {

const int camp_seconds = 30;

// An outside-number request names no account in fuser.
bool is_outside(const str& fuser) { return fuser.to_int() == 0; }

}  // namespace

void check_auto_callback(int account) {
    str a = decimal(account);
    if (int row = autocallback.find(str("tuser"), a)) {
        str fuser = autocallback.get(row, str("fuser"));
        // An outside-number request counts the legs marked with account 0.
        if (count_extension_legs(is_outside(fuser) ? 0 : fuser.to_int()) == 0) {
            start_auto_callback(row);
            return;
        }
    }
    if (int row = autocallback.find(str("fuser"), a)) {
        // A request marked active is not started again from the requester's side.
        if (autocallback.get(row, str("active")) == "true") return;
        if (count_extension_legs(autocallback.get(row, str("tuser")).to_int()) == 0) start_auto_callback(row);
    }
}

void start_auto_callback(int row) {
    if (!autocallback.has_row(row)) return;
    int f = autocallback.get(row, str("fuser")).to_int();
    int t = autocallback.get(row, str("tuser")).to_int();
    // An f of 0 is valid and stands for an outside number, whereas the called side must be an
    // existing account.
    if (t <= 0 || !users.has_row(t) || (f != 0 && !users.has_row(f))) {
        log_app(3, str::format("Automatic callback %d names a deleted account, removed", row));
        autocallback.delete_row(row);
        return;
    }
    str to = get_user_name_addr(t, str());
    if (f == 0) {
        str number = autocallback.get(row, str("number"));
        str from = sip_address(build_request_uri(number, get_user_domain(t))).print_name_addr();
        autocallback.delete_row(row);
        camp_callback_due.notify(t, from, to, number, true, camp_seconds);
        return;
    }
    // This return and the next keep the row, so a later check can try again.
    if (is_dnd_for_caller(f, t)) return;
    if (get_user_registrations(get_hot_desk_user(f), str()).empty()) return;
    autocallback.delete_row(row);
    // One callback settles the pair, so requests in both directions go.
    autocallback.delete_rows2(str("tuser"), decimal(f), str("fuser"), decimal(t));
    autocallback.delete_rows2(str("tuser"), decimal(t), str("fuser"), decimal(f));
    camp_callback_due.notify(t, get_user_name_addr(f, str()), to, get_user_name(f), true, camp_seconds);
}
