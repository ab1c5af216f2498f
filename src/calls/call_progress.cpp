#include "calls/call_progress.h"

#include "config/table.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "link/media_topology_commands.h"
#include "sip/constants.h"

bool domain_has_call_codes(int row) {
    if (row <= 0 || !domains.has_row(row)) return false;
    return !domains.get(row, str("record_start")).empty() || !domains.get(row, str("park_call")).empty() ||
           !domains.get(row, str("end_call")).empty();
}

void connect_legs(const str& a, const str& b, bool send_ok, bool analyse_a) {
    srv_set_moh_file(b, str(), 0, -512);
    srv_set_moh_file(a, str(), 0, -512);
    bool analyse_b = false;
    int leg_a = a.empty() ? 0 : legs.find(str("id"), a);
    int leg_b = b.empty() ? 0 : legs.find(str("id"), b);
    int cobj = leg_a > 0 ? legs.get(leg_a, str("ref")).to_int() : 0;
    int domain = cobj > 0 ? cobjs.get(cobj, str("domain")).to_int() : 0;
    if (domain_has_call_codes(domain)) {
        analyse_b = leg_b > 0 && legs.get(leg_b, str("ext")).to_int() != 0;
        analyse_a = leg_a > 0 && legs.get(leg_a, str("ext")).to_int() != 0;
    }
    if (send_ok) {
        srv_set_dialog_state(leg_b > 0 ? leg_b : 0, b, str(), false, false, false, str(), analyse_b, 200, c_ok, str(),
                             false);
        srv_set_dialog_state(leg_a > 0 ? leg_a : 0, a, str(), false, false, false, str(), analyse_a, 200, c_ok, str(),
                             false);
    }
    srv_connect_calls(b, a);
}
