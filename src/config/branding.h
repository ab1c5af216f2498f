// Built-in branding texts: the defaults of the settings app_login_text to
// app_product (ids 183 to 188 are the indexes of those settings), the
// version text and the external-application marker. A re-branded build
// changes these here (and the logo, web/brand.h) and nowhere else.
//
// No lock: the texts are constants.
#pragma once

#include "core/str.h"

// The program's version: a year, "-" and four dot-separated numbers. Shown
// by "--version", logged at start-up, sent in the User-Agent of challenges.
extern const char version_text[];
// The built-in text of a branding id 183..188; empty for any other id.
str get_brand_string(int id);
// The text, "|" and the version text.
str append_version_suffix(const str& text);
// True when the marker file "zintrax-external-application.txt" in the
// working directory exists and is not empty (its content is not read).
bool has_external_application_marker();
