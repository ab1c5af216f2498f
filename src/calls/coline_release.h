// CO-line release when a leg ends (and as the restart uses it). Caller holds
// main_mutex.
#pragma once

// Frees the CO line whose leg column names the leg (not saved, announced)
// and tells the line account's watchers; nothing when no line names it.
void coline_release_leg(int leg);
