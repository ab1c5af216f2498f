/*
 * Finds a call leg's slot from its SIP Call-ID, narrowed by dialog tags when looped requests share
 * one, or from the number a command gives.
 */
#include "media/call_port_map.h"

#include "media/call_port.h"

std::multimap<str, int> call_port_map;

int find_call_port_by_tags(const str& call_id, const str& local_tag, const str& remote_tag) {
    if (local_tag.empty() && remote_tag.empty()) return -1;
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        int slot = it->second;
        if (slot < 0 || slot >= call_port_count) continue;
        const call_port& leg = call_ports[slot];
        if (!local_tag.empty() && leg.local_party.tag() == local_tag) return slot;
        if (!remote_tag.empty() && leg.remote_party.tag() == remote_tag) return slot;
    }
    return -1;
}

int find_call_port(const str& call_id) {
    // Text that reads as an integer never reaches the map, even if a Call-ID has that form.
    if (call_id.is_integer()) return call_port_of_link_id(call_id);
    auto it = call_port_map.find(call_id);
    return it == call_port_map.end() ? -1 : it->second;
}
