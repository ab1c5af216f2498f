// The owners of cell-phone numbers (the cells table): who calls when a
// number of an extension's cell phone calls in. The attendant, the ringing
// of cells and the external calls' dialogue ask it alike.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The account of the domain owning that cell-phone number, 0 when none.
// With the domain's seven_digits on, the last seven characters are tried
// when no cell matches the whole number.
int find_account_by_cell(int domain, const str& number);
