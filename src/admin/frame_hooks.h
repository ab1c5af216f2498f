// Administration services that start-up, the restart and the status dump
// call. run_wipers is complete; the others are reduced stand-ins until the
// administration pages are built (frame_hooks.cpp). Caller holds main_mutex.
#pragma once

// Deletes the file named by every wipers row whose context is not "record",
// then empties the table.
void run_wipers();
// Rebuilds the in-memory account-alias index of every domain.
void refresh_all_domain_caches();
// Entries of the XML interface's agent-group view.
int current_ajax_acd_agents_size();
int current_ajax_acd_calls_size();
