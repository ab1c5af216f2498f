// The auto attendant's night service: while one of its service flags is
// active (or for "#t", always) every call goes to the destination paired
// with that flag.
#include "calls/destination_routing.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"
#include "voice/attendant.h"
#include "voice/service_flags.h"
#include "config/phone_number.h"

bool attendant::check_night_service() {
    if (!cobj || !settings) return false;
    str flags = attendants.get(settings, str("flag"));
    str nights = attendants.get(settings, str("night"));
    // Each pass takes one word of each list; a list has at most one word per
    // byte, and the first empty word ends the walk.
    for (int i = 0; i <= flags.length(); i++) {
        str flag = flags.word(i, ' ');
        str night = normalize_phone_number(domain, nights.word(i, ' '));
        if (flag.empty() || night.empty()) return false;
        if (flag.equals_nocase("#t")) {
            log_app(7, str::format("Attendant: Redirect all calls to %s", night));
        } else {
            int account_of = find_user(domain, flag, false);
            if (users.get(account_of, str("type")) != "srvflags") {
                log_app(3, str::format("Attendant: Account %s is not a Service Flag", flag));
                continue;
            }
            if (srvflag_state(account_of) != "true") continue;
            log_app(7, str::format("Attendant: Goto night service %s", night));
        }
        sip_uri uri = build_request_uri(night, domain);
        int handed = cobj;
        cobj = 0;
        cobj_route_to_destination(account, handed, uri, cobjs.get(handed, str("to")));
        return true;
    }
    return false;
}
