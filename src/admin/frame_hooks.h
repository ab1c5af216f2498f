// Administration services that start-up, the restart and the status dump
// call: the wiper clean-up and the account index (declared with their
// families, included here for the frame), the agent-group view counts.
// Caller holds main_mutex.
#pragma once

#include "admin/domain_admin.h"
#include "admin/wipers.h"

// Entries of the XML interface's agent-group view.
int current_ajax_acd_agents_size();
int current_ajax_acd_calls_size();
