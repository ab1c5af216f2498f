// Keeps the SIP server's trunk records in step with table trunks: every
// trunk is sent whole at start-up, and again whenever its row is saved with
// change notification; a row that is gone or has no name is removed on the
// server.
//
// Locking: setup_trunk and on_trunk_row_changed run with main_mutex held;
// setup_all_trunks takes it itself.
#pragma once

#include "core/str.h"

class table;

// SetupTrunk of the trunks row: its configuration, the names of its
// domain, the account aliases of its domain as DIDs (only those in global
// form, beginning with "+", when the domain has a country code; sorted, no
// repeats) and the domain's country and area code (without one leading
// "0"). A trunk of type "gateway" goes without Account, so the server does
// not register it. Nothing is sent for a row id that has no row, nor for a
// row without a name (no trunk: on_trunk_row_changed removes it on the server).
void setup_trunk(int trunk);
// Once, when the main loop starts: empties status and minor of every trunk,
// sets it up (setup_trunk) and installs on_trunk_row_changed as the change
// callback of trunks.
void setup_all_trunks();
// The change callback of trunks: SetupTrunk for a row with a name,
// DeleteTrunk for a removed or nameless row.
void on_trunk_row_changed(table& t, int trunk);
