// Prompt lists that say numbers, digits, phone numbers, clock times, dates,
// pauses and which key to press. A list is blank-separated prompt
// references: "$a/..." (the call's language), "audio_<lang>/..." (a named
// language) and pause tokens "space<N>" (N tenths of a second).
//
// No lock of their own: pure text functions (speak_number reads the
// setting language_audio, which takes the settings lock itself).
#pragma once
#include <cstdint>

#include "core/str.h"

// Digits, "*", "#", "+", "-" and ".".
bool is_dial_char(char c);
// Not empty and made only of dial characters.
bool is_dial_string(const str& text);
// "$a/bi_press_<n>.wav" for 0 to 9, else empty.
str press_digit_prompt(int digit);
// "$a/bi_press_%s.wav" (or "audio_<lang>/bi_press_%s.wav"), "#" said as
// "pound" and "*" as "star".
str press_key_prompt(const str& key, const str& language = str());
str speak_number(int32_t n);
// The dial characters of the text one by one; every other byte is skipped.
str speak_digits(const str& text, const str& language = str());
// Integer part, "dot", the fraction said as a whole number.
str speak_decimal(const str& text);
// 11 characters beginning with "1" as 4-3-4, others in groups of 3 with
// the last 4 or fewer together.
str speak_phone_number(const str& number);
// "H:M" or "H:M:S"; the 24-hour clock for "de", else the 12-hour clock.
str speak_clock_time(const str& text, const str& language);
// speak_clock_time of word 3 of a format_local_timestamp text.
str speak_timestamp_time(const str& text, const str& language);
// When the event happened relative to now (seconds since 1970), in the zone.
str speak_date_time(uint32_t event, uint32_t now, const str& language, const str& zone);
// Pause tokens for a pause setting of 0 to 5 (empty counts as 2).
str pause_prompt(const str& setting);
