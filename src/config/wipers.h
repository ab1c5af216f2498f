// Files that go when a context ends (table wipers: context, name): the
// recorded names of a conference are entered under "c:" and its conference
// id and removed when its last caller leaves.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Enters the file under the context: a new row for a new name, else the
// name's row moves to the context.
void add_wiper_file(const str& context, const str& name);
// Removes every file entered under the context and their rows.
void delete_wiper_files(const str& context);
// Start-up: deletes the file of every row whose context is not "record"
// (those must survive a restart), then empties the table.
void clean_wiper_files();
