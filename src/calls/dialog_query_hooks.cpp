// Stand-in for the call objects' answers to a new call until they are built: every caller is unknown (SetDialogPolicy Found false) and every call waits at 100 Trying until the caller gives up.
#include "calls/dialog_queries.h"
#include "core/log.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"

void cobj_on_dialog_policy(const dialog_policy_query& query) {
    srv_set_dialog_policy(false, false, query.call_id, str(), str(), str(), str(), str());
}

void cobj_on_incoming_call(const dialog_state_query& query) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Call %s from %s to %s: no call objects yet", query.sip_id, query.from, query.to),
                  str::null);
    srv_set_dialog_state(0, query.call_id, str(), false, false, false, str(), false, 100, str("Trying"), str(),
                         false);
}
