// The dictionary and template editor of the administrator: the texts of one
// page in one language and the text of one stored template as small XML
// answers of "ajax.htm", and the save of edited translations into the
// in-memory dictionary, the `webpages` copy of "dict.txt" and, with setting
// write_dict "true", the file "dict.txt" of the working directory.
//
// All three run on a web connection thread with main_mutex held, so a save's
// read-modify-write of the dictionary text never interleaves with another.
#pragma once

#include "core/str.h"

// "<?xml version=\"1.0\"?>\r\n<resultSet><content>...</content></resultSet>\r\n":
// one "item: text\r\n" line per item of page in language, in file order,
// read from the shipped "dict.txt" (use_default) or the current one. Empty
// for rights other than 0 and for a language the header does not name
// (logged "Language %s not found in dictionary", web facility, level 5).
str translation_text_answer(const str& page, bool use_default, const str& language, int rights);

// The answer document with the text of the page: shipped (use_default) or
// current, for domain 0 and rights 0; empty for other rights without a
// domain; an empty resultSet for any domain other than 0.
str template_text_answer(int domain, int user, const str& page, bool use_default, int rights);

// Takes "item: text" lines (item before the first colon), sets each in the
// dictionary and rewrites the lines of page in "dict.txt" with the texts of
// language (items not mentioned get an empty text there). False, with the
// log line above, when the header does not name the language: the file and
// its `webpages` row stay, the dictionary entries already set stay set.
bool save_translations(const str& content, const str& page, const str& language);

// The answer document around a text (no content element for empty text).
str editor_answer_document(const str& text);
