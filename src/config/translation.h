// The translation dictionary: texts of the web pages, e-mails, call records
// and presence states by page, item and language code, loaded at start-up
// from the stored file "dict.txt" (an override copy in "html/" wins).
//
// It sits below the web pages because the services write their texts from
// it too (e-mails, select lists, call records, presence states).
//
// No lock of its own: start-up loads it before the web threads serve; every
// lookup and change comes from code that holds main_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

// The entries by packed key: page number << 20 | item number << 6 |
// language number. Key 0 is never stored.
extern std::map<uint32_t, str> dictionary;

// Bounds of the three name tables that the packing allows.
constexpr uint32_t dictionary_max_languages = 63;
constexpr uint32_t dictionary_max_items = 16383;
constexpr uint32_t dictionary_max_pages = 4095;

// The key of (page, item, language), the names compared lower-cased. With
// lookup_only a name never seen gives 0 and nothing is added; otherwise new
// names are numbered from 1 in order of first use. A new name past its
// table's bound gives 0 and is not added (logged once per name).
uint32_t dictionary_key(const str& page, const str& item, const str& language, bool lookup_only);

// Reads "dict.txt" (TAB-separated; the header names the languages), publishes
// the header's languages in setting languages_web (settings file saved) and
// replaces every entry. A missing file leaves the dictionary empty.
void load_dictionary();

// The stored text of item on page in the language (empty: "en"); empty when
// there is none, when a name is unknown or when the entry is "{}".
str lookup_translation(const str& page, const str& item, const str& language);

// The text with fallbacks: the page's own entry, the page named before a "#"
// in the item, the entry without a page, then the same in English. Empty,
// with the log line "Dictionary: Item <page> <item> <language> not found",
// when none exists.
str translate(const str& page, const str& item, const str& language);

// translate's text appended to out: the same text, fallbacks, cache and
// log line, with the item's bytes as they stand in a page.
void append_translation(str& out, const str& page, std::string_view item, const str& language);

// translate_for_session and is_session_language, by the language a web
// session chose: webpages/translation.h.

// Stores the entry (adding unknown names); an empty text removes it.
void set_translation(const str& page, const str& item, const str& language, const str& text);
