// Rate tables of trunks (table rates: trunk, name, prefix, price, period,
// upfront) and the advice-of-charge body.
//
// Look-ups go through the value indexes of rates.prefix and rates.trunk:
// one hash look-up per prefix length of the dialled number, whatever the
// size of the trunk's table.
//
// Caller holds main_mutex (the http_thread_queue worker when dialling and
// charging, a web connection thread for the import and export).
#pragma once

#include "core/str.h"

// True when the trunk has at least one rate row.
bool trunk_has_rates(int trunk);
// The trunk's row whose prefix is the longest beginning of the number
// (compared as text; the lowest row id among equal prefixes), else its "*"
// row; 0 when none.
int find_rate(int trunk, const str& number);
// Deletes every rate row of the trunk.
void delete_trunk_rates(int trunk);
// Adds the rows of a CSV text (name, prefix, price, period, upfront) to the
// trunk and sets trunks.cur from a "#currency:" comment ("USD" without
// one). Lines whose prefix or price is no number are skipped.
void import_rates(int trunk, const str& text);
// The trunk's rate table as the import reads it: "#Currency: ..." and one
// CRLF-ended line per row.
str export_rates(int trunk);
// The AOC-D XML body with the amount charged so far and the currency.
str aoc_body(const str& amount, const str& currency);
