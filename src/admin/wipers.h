// Files that go when a context ends (table wipers: context, name): the
// recorded names of a conference are entered under "c:" and its conference
// id and removed when its last caller leaves.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Enters the file under the context: a new row for a new name, else the
// name's row moves to the context.
void add_wiper(const str& context, const str& name);
// Removes every file entered under the context and their rows.
void run_wipers(const str& context);
