// The branding texts live here only, so a re-branded build changes them in
// one place.
#include "config/branding.h"

#include "core/file.h"

const char version_text[] = "2024-1.0.0.1";

str get_brand_string(int id) {
    switch (id) {
    case 183: return str("Vako");
    case 184: return str("Copyright (C) 2010 Vako");
    case 185: return str("https://www.vako.example");
    case 186: return str("https://wiki.vako.example");
    case 187: return str("Vako-PBX");
    case 188: return str("Vako PBX");
    default: return str();
    }
}

str append_version_suffix(const str& text) {
    str out = text;
    out += '|';
    out += version_text;
    return out;
}

bool has_external_application_marker() { return file_not_empty(str("zintrax-external-application.txt")); }
