// call_port_map: the call legs by SIP Call-ID (an ordered multimap, one
// entry per allocated leg; a request that loops back through the server
// gets a second leg under the same Call-ID), and the look-up by dialog tags.
//
// Used only under srv_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

extern std::multimap<str, int> call_port_map;

// The slot of the first leg under the Call-ID whose local tag equals
// local_tag (when not empty) or whose remote tag equals remote_tag (when not
// empty); -1 when none. Entries outside 0 to 511 are skipped.
int find_call_port_by_tags(const str& call_id, const str& local_tag, const str& remote_tag);

// The leg a command's CallID names: a decimal number is a leg's link number
// (call_port_of_link_id: -1 once the slot serves a later call), any other
// text is looked up in call_port_map; -1 when it names no leg.
// Caller holds srv_run_mutex.
int find_call_port(const str& call_id);
