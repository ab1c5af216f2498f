// Stand-in for the attendant's key dialogue until it is built: each key is logged and recorded in attendant_keys_seen.
#include "core/log.h"
#include "voice/attendant.h"
#include "voice/attendant_keys.h"

std::vector<str> attendant_keys_seen;

namespace {

void logged(const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("attendant %S for call object %d not handled yet", what, cobj), str::null);
}

}  // namespace

void attendant::on_dtmf(const str& key) {
    attendant_keys_seen.push_back(str::format("%d %s", cobj, key));
    logged("key", cobj);
}

void attendant::on_callee_dtmf(const str& leg_call_id, const str& key) {
    attendant_keys_seen.push_back(str::format("%d %s %s", cobj, leg_call_id, key));
    logged("callee key", cobj);
}
