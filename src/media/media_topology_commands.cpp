/*
 * Turns link messages into changes of the relay links between legs, and drops the server's call
 * state on request. The connect, destination and listener handlers resolve their references to
 * slot numbers and leave the linking to the call_port operations. The two that change destinations
 * also refresh the pass-through mode and start sending. The reset disconnects and releases the
 * mapped legs before it empties the map and the conferences.
 */
#include "media/media_topology_commands.h"

#include <set>
#include <vector>

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_topology_commands.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/confmix.h"
#include "media/leg_timeout.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "sipserver/sip_connection.h"
#include "sipserver/trunk.h"

namespace {

// Every value of the children with that local name, in document order (a
// list that accumulates, unlike read_link_values which keeps the last).
std::vector<str> read_all_values(const str& content, const char* name) {
    std::vector<str> values;
    str rest = content;
    // The loop relies on xml_take_element shortening rest; the break ends it when the remaining
    // text yields no element.
    while (!rest.empty()) {
        str element = xml_take_element(rest);
        if (element.empty()) break;
        xml_node node = xml_node::parse(element, false);
        if (strip_xml_prefix(node.name()) == name) values.push_back(node.value());
    }
    return values;
}

bool valid_slot(int slot) { return slot >= 0 && slot < call_port_count; }

// The leg number rule: signed decimal, its leading digits, 0 without any;
// the slot of that link number, -1 for a leg that has ended.
int read_leg_number(const str& text) { return call_port_of_link_id(text); }

}  // namespace

void soap_connect_calls(const str& content) {
    // A set, so a leg named twice is linked once.
    std::set<int> legs;
    for (const str& reference : read_all_values(content, "CallID")) {
        int slot = find_call_port(reference);
        if (!valid_slot(slot)) continue;
        // One leg that is already free abandons the whole command before any link has changed,
        // while an unknown reference is merely skipped.
        if (call_ports[slot].is_free()) {
            if (log_enabled(LOG_MEDIA, 5))
                write_log(LOG_MEDIA, 5, str::format("Connect calls: Call %d already disconnected", slot), str::null);
            return;
        }
        legs.insert(slot);
    }
    // Builds a full mesh: with slots 3, 5 and 8, leg 3 sends to 5 and 8, leg 5 to 3 and 8, leg 8
    // to 3 and 5. A single leg gets an empty set, which drops its earlier destinations.
    for (int slot : legs) {
        std::set<int> others = legs;
        others.erase(slot);
        connect_call_ports(slot, others);
        call_ports[slot].start_rtp();
    }
    // Waits until the mesh is complete, because a leg's mode depends on the slots that the other
    // legs claim on it.
    for (int slot : legs) call_ports[slot].update_passthrough_mode();
}

void soap_change_rtp_dest(const str& content) {
    str reference;
    read_link_values(content, {{"CallID", &reference}});
    int slot = find_call_port(reference);
    call_port* leg = used_call_port(slot);
    if (!leg) return;
    for (const str& add : read_all_values(content, "Add")) {
        int destination = find_call_port(add);
        if (valid_slot(destination)) leg->add_rtp_destination(destination);
    }
    // Adding a destination does not refresh the mode, so it is done once after all additions.
    leg->update_passthrough_mode();
    leg->start_rtp();
}

void soap_set_listener(const str& content) {
    str reference;
    read_link_values(content, {{"CallID", &reference}});
    call_port* leg = used_call_port(find_call_port(reference));
    if (!leg) return;
    // Listeners are named by leg number only, never looked up as Call-IDs.
    for (const str& add : read_all_values(content, "Add")) leg->add_listener(read_leg_number(add));
    // Removals follow additions, so a leg named in both lists ends up not listening.
    for (const str& sub : read_all_values(content, "Sub")) leg->remove_listener(read_leg_number(sub));
}

void soap_reset(const str&) {
    reg_ins.clear();
    ipadr2regs.clear();
    // The slots are copied first, so the loop does not depend on the map staying unchanged during
    // disconnect and release.
    std::vector<int> slots;
    for (const auto& entry : call_port_map) slots.push_back(entry.second);
    for (int slot : slots) {
        if (!valid_slot(slot) || call_ports[slot].is_free()) continue;
        call_port_disconnect(slot, str("bye"));
        release_call_port(slot);
    }
    call_port_map.clear();
    sip_connections.clear();
    // Cleared again so that no entry added while the legs were disconnecting survives.
    reg_ins.clear();
    ipadr2regs.clear();
    clear_confmixs();
    clear_pending_packets();
    srvtrunks.clear();
    trunk::index_hash.clear();
    trunk::index_callid.clear();
}
