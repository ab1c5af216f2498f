// The auto attendant's dial-by-name helpers and the bounds of its key
// dialogue (the dialogue itself is attendant::on_dtmf, attendant_keys.cpp;
// the evaluation of the keys attendant::classify_input, attendant_input.cpp).
//
// Caller holds main_mutex (the functions that read tables).
#pragma once

#include <map>
#include <set>

#include "core/str.h"

// The most keys dialled and name_digits hold; a further key is dropped with
// a log line, so a call that never completes its input cannot grow them
// (nor the work of evaluating them) without end.
constexpr int attendant_max_keys = 64;

// The telephone keys of a name, one per byte: a-c 2, d-f 3, g-i 4, j-l 5,
// m-o 6, p-s 7, t-v 8, w-z 9 (upper case alike), the digits 0 and 2-9 kept,
// every other byte (1, blanks, punctuation, bytes above 0x7F) 1.
str name_to_keypad_digits(const str& text);

// The extensions of the domain whose first name, else display name, in
// telephone keys begins with keyed: account id -> those keys. Accounts whose
// name is a word of the attendants row's excluded are left out.
void find_name_candidates(int settings, int domain, std::map<int, str>& out, const str& keyed);

// The ids ascending, separated by single blanks.
str join_id_set(const std::set<int>& ids);
