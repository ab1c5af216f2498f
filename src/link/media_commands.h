// Music on hold of a leg: SetMohFile.
//
// Writer on the call-control half (main_mutex held); it only queues.
#pragma once

#include "core/str.h"

// SetMohFile (CallID, MOHFile, MOHDestination, MOHDelta): the music source
// of the leg with the gain target and step of its ramp; an empty source
// stops the music.
void srv_set_moh_file(const str& leg, const str& source, int target, int step);
