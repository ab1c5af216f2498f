// The built-in logo; the branding texts are config/branding.h, included
// here for the callers of both.
//
// No lock: the logo is built once on first use under a lock of its own.
#pragma once

#include "config/branding.h"
#include "core/str.h"

// The built-in logo: one PNG image of 800 x 100 pixels, 8-bit RGB. Built on
// the first call and shared from then on.
str get_builtin_logo();
// The logo served as "img/l11.gif" when setting app_logo gives nothing:
// the stored copy of that file (a GIF image), or the built-in logo when the
// stored files are not registered.
str get_default_logo();
