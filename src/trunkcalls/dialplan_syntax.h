// The administrator's short forms of dial-plan entries: a number pattern
// such as 9xxx, 0* or +49* becomes a regular expression over the subject
// "user@host", and a replacement such as 0* or +49 becomes a rewrite
// template that builds a SIP URI. Texts that are not of the short kind pass
// through unchanged, so a regular expression or a template can be written
// directly. An entry's rule is "!" expression "!" template "!i", applied by
// regex_replace (core/rewrite.h).
//
// Pure functions of their text; any thread, no lock.
#pragma once

#include "core/str.h"

// The expression for a pattern: anchored at the start and ending in "@.*"
// for the short forms, with group 1 holding the number (or, for the "*"
// forms, the digits after the fixed prefix); the pattern itself otherwise.
str dialplan_pattern_to_regex(const str& pattern);
// The template for a replacement: "\1" is group 1, "\r" the trunk's
// registrar; the replacement itself when it is not a short form.
str dialplan_replacement_to_uri(const str& replacement);
// The rule of one entry: "!%s!%s!i".
str dialplan_rule(const str& regex, const str& templ);
