// Administration services that start-up, the restart and the status dump
// call: the wiper clean-up and the account index (declared with their
// families, included here for the frame), the agent-group view counts.
// Caller holds main_mutex.
#pragma once

#include "admin/acd_answers.h"
#include "admin/domain_admin.h"
#include "config/wipers.h"

