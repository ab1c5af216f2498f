// Prompt lists that say digits, phone numbers and which key to press, in
// the audio directory of the call's language ("$a").
//
// No lock: pure text functions.
#pragma once

#include "core/str.h"

// The dial characters of the text one by one (digits, "*", "#", "+", "-",
// "."); every other byte is skipped. Empty when none is left.
str speak_digits(const str& text);
// A phone number in groups with pauses: 11 characters beginning with "1"
// as 4-3-4, any other as groups of 3 with the last 4 or fewer together.
str speak_phone_number(const str& number);
// "$a/bi_press_%s.wav" for the key, "#" said as "pound" and "*" as "star".
str press_key_prompt(const str& key);
