// The DialogEOF event of a leg whose play list ended (written by the
// dialog events once they are built).
#pragma once

#include "core/str.h"

void ctrl_dialog_eof(int leg, const str& file);
