// How hunt-group members and agents see the caller: the From header of the
// calls a group places to them, shaped by the group's `from_header` mode.
//
// Caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

// The call object's `from` in name-addr form with its display name as the
// mode says: "display" "<group> (<caller's name>)", "name" "<group>",
// "number" "<group> (<caller's user part>)", "cmc1" "<caller's name> (<cmc>)"
// (unchanged without a cmc), "id" or empty unchanged; any other mode is a
// template with $f (caller's user part), $t (called user part), $g (group
// display) and $c (cmc).
str hunt_member_from(int cobj, const str& display, const str& mode);

// Copies the template, replacing "$" and the character after it: "$$" gives
// "$", a code of the map its text, any other character nothing. A "$" at the
// very end is dropped.
str expand_dollar_template(const str& text, const std::map<char, str>& codes);
