/*
 * Each handler reads its fields from the link message, resolves the CallID to a leg in use and
 * leaves the work to that leg's own methods, so a command for a leg not in use changes nothing.
 */
#include "media/dialog_cid_commands.h"

#include "link/dialog_cid_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"

void soap_set_dialog_cid(const str& content) {
    str call_id, from, to, only;
    read_link_values(content, {{"CallID", &call_id}, {"From", &from}, {"To", &to}, {"Only", &only}});
    call_port* leg = used_call_port(find_call_port(call_id));
    if (!leg) return;
    leg->update_caller_id(from, to, only == "true");
}

void soap_send_reinvite(const str& content) {
    str call_id;
    read_link_values(content, {{"CallID", &call_id}});
    call_port* leg = used_call_port(find_call_port(call_id));
    if (!leg) return;
    leg->find_other_side();
    leg->send_reinvite();
}
