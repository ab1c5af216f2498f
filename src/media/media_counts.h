// What start-up, the media thread and the status dump need of the call legs
// and media.
#pragma once

// Opens one multicast RTP socket per address of setting mcast_addresses.
void init_multicast_ports();
// Entries of call_port_map (legs by Call-ID).
int count_call_port_index();
// Conference mixers.
int count_confmixs();
