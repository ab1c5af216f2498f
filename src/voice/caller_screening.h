// What the attendant and the groups ask about a caller before putting the
// call through: lists, anonymity, do-not-disturb, camp-on, cell phones.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// The account of the domain owning that cell-phone number, 0 when none.
int find_account_by_cell(int domain, const str& number);
