// Turns a call object into a fresh auto-attendant call.
//
// Caller holds main_mutex.
#pragma once

// Type "attendant" without service account, the attendant's columns
// emptied, the leg made primary and its music on hold stopped.
void attendant_reset_call(int cobj, int leg);
