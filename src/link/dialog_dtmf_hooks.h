// The DialogDTMF event of a leg (a digit it received), as the legs post it.
#pragma once

#include "core/str.h"

void ctrl_dialog_dtmf(int leg, const str& digit);
