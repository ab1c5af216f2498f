// Built-in branding: the defaults of the settings app_login_text to
// app_product (ids 183 to 188 are the indexes of those settings), the
// built-in logo, the version text and the external-application marker.
// A re-branded build changes these here and nowhere else.
//
// No lock: the texts are constants; the logo is built once on first use
// under a lock of its own.
#pragma once

#include "core/str.h"

// The program's version: a year, "-" and four dot-separated numbers. Shown
// by "--version", logged at start-up, sent in the User-Agent of challenges.
extern const char version_text[];

// The built-in text of a branding id 183..188; empty for any other id.
str get_brand_string(int id);

// The built-in logo: one PNG image of 800 x 100 pixels, 8-bit RGB. Built on
// the first call and shared from then on.
str get_builtin_logo();

// The logo served as "img/l11.gif" when setting app_logo gives nothing:
// the stored copy of that file (a GIF image), or the built-in logo when the
// stored files are not registered.
str get_default_logo();

// The text, "|" and the version text.
str append_version_suffix(const str& text);

// True when the marker file "zintrax-external-application.txt" in the
// working directory exists and is not empty (its content is not read).
bool has_external_application_marker();
