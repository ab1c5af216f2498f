// The small bar graph of a word's letters that the pages link to: one bar
// per letter, as high as the letter's distance from "a".
//
// No state; any thread.
#pragma once

#include "core/str.h"

// Each bar is letter_bar_width pixels wide with one blank column after it,
// and letter_bar_unit pixels high per step from "a" ("z": 25 steps). At most
// letter_graph_max letters are drawn; a byte outside "a" to "z" draws a bar
// of height 0.
constexpr int letter_bar_width = 4;
constexpr int letter_bar_unit = 4;
constexpr int letter_graph_max = 64;

// The BMP image (4 bits per pixel) of the word's bars.
str draw_letter_graph(const str& word);
