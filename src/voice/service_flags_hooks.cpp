// Stand-in until the schedules are built: the stored state of the flag's row.
#include "config/table.h"
#include "voice/service_flags.h"

str srvflag_state(int account) {
    if (users.get(account, str("type")) != "srvflags") return str("false");
    str state = srvflags.get(users.get(account, str("id")).to_int(), str("state"));
    return state.empty() ? str("false") : state;
}
