// From which registration an incoming request came: the records behind the
// request's transport key whose From user is the request's From user.
#include "core/log.h"
#include "sip/packet.h"
#include "sipserver/registrar.h"

str find_reg_in_of_request(const sip_packet& request) {
    str key = registration_transport_key(request.transport, request.peer);
    const str user = request.from.uri().get_user();
    str found;
    int matches = 0;
    for (const str& call_id : ipadr2regs.of_user(key, user)) {
        auto record = reg_ins.find(call_id);
        if (record == reg_ins.end()) continue;
        if (record->second.from.uri().get_user() != user) continue;
        // Two entries for one Call-ID are one record.
        if (matches > 0 && found == record->first) continue;
        found = record->first;
        matches++;
    }
    if (matches == 1) return found;
    // Two registrations of one user behind one address cannot be told apart;
    // naming either would speak for a device that may not have sent it.
    if (matches > 1 && log_enabled(LOG_SIP, 5))
        write_log(LOG_SIP, 5, str("Cannot determine from what registration the request was sent"), str::null);
    return str();
}
