/*
 * Reads the CallID out of the request and starts the switch on that leg's slot; an id without a
 * slot in use ends silently.
 */
#include "media/t38_command.h"

#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/t38_command.h"
#include "media/call_port.h"
#include "media/call_port_map.h"

void soap_start_t38(const str& content) {
    str call_id;
    read_link_values(content, {{"CallID", &call_id}});
    int slot = find_call_port(call_id);
    if (slot < 0 || slot >= call_port_count || call_ports[slot].is_free()) return;
    call_ports[slot].allocate_t38_port();
}
