// SetDialogCID: the parties a leg presents to its peer from now on.
//
// Writer on the call-control half (main_mutex held); it only queues.
#pragma once

#include "core/str.h"

// From and To are header-address texts of the new local and remote party;
// all four elements are always written, Only as "true" or "false".
void srv_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only);
