// The small bar graph that pages link to under "performance": one bar per
// letter of a short text, as high as the letter's distance from "a".
//
// No state; any thread.
#pragma once

#include "core/str.h"

// A request chooses the text, so its length must not choose the image
// size: at most bar_graph_max_letters letters are drawn.
constexpr int bar_graph_max_letters = 64;

// The BMP file (4 bits per pixel) of the text's bars: one pixel column per
// letter, "a" 0 high up to "z" 25 high (bytes outside "a" to "z" draw no
// bar); the picture is as high as the highest bar, at least 1. Palette:
// 0 white, 1 black, 2 red, 3 green; the bar at x = 0 is colour 2, the others
// colour 3.
str bar_graph_bmp(const str& text);
