/*
 * Turns link commands into calls on a leg's dialog timers or into a REFER sent through a
 * registration. The timer handlers stop when the CallID names no leg in use. The REFER handler
 * depends on the registration instead and takes from the leg nothing but the number for its
 * Call-ID.
 */
#include "media/dialog_timer_commands.h"

#include "link/dialog_timer_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/registrar.h"

namespace {

// The leg the CallID names, or null.
call_port* leg_of(const str& call_id) { return used_call_port(find_call_port(call_id)); }

}  // namespace

void soap_set_dialog_timeout(const str& content) {
    str call_id, arg1, arg2, expires;
    read_link_values(content, {{"CallID", &call_id}, {"Arg1", &arg1}, {"Arg2", &arg2}, {"Expires", &expires}});
    call_port* leg = leg_of(call_id);
    if (!leg) return;
    // The test is on the text, not the number: "0" still arms a timer, and only an empty field
    // cancels.
    if (expires.empty())
        leg->cancel_dialog_timeout(arg1);
    else
        leg->set_dialog_timeout(expires.is_integer() ? expires.to_int() : 0, arg1, arg2);
}

void soap_clear_dialog_timeout(const str& content) {
    str call_id;
    read_link_values(content, {{"CallID", &call_id}});
    call_port* leg = leg_of(call_id);
    if (leg) leg->clear_dialog_timeouts();
}

void soap_send_refer(const str& content) {
    str call_id, uri, from, to, outbound_proxy, registration;
    read_link_values(content, {{"CallID", &call_id},
                               {"URI", &uri},
                               {"From", &from},
                               {"To", &to},
                               {"OutboundProxy", &outbound_proxy},
                               {"Registration", &registration}});
    // URI and OutboundProxy are read and not used: the REFER goes along
    // the registration's own route set.
    int slot = find_call_port(call_id);
    // A slot that is not in use is folded to -1, so the REFER never carries the number of a free
    // slot.
    if (!used_call_port(slot)) slot = -1;
    auto reg = reg_ins.find(registration);
    // An empty name is refused even if the map should hold an entry under it.
    if (registration.empty() || reg == reg_ins.end()) return;
    sip_address party(from);
    sip_packet refer(m_refer, party, party, str(slot, 1), m_refer);
    // The parts in braces enter the Contact as literal text; this function does not fill them in.
    refer.add_contact(str("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"));
    refer.add_header(str("Refer-To"), to);
    reg->second.send_request(refer);
}
