// E-mail templates: lookup by name, expansion with named values, and the
// subject taken from the expanded page's title.
//
// A template is plain text copied as it is, with brace pairs: "{lng item}"
// (a dictionary text) and "{ssi command words...}" (conditional blocks,
// values, links, images); any other brace pair is copied unchanged.
//
// Caller holds main_mutex (the expansion reads tables, settings and the
// dictionary). An expansion keeps its own state, so one unbalanced template
// cannot silence the mails expanded after it.
#pragma once

#include <map>
#include <string_view>

#include "core/str.h"

// Compares names as bytes; also against a std::string_view, so that a
// template's command words are looked up without building a str.
struct email_name_less {
    using is_transparent = void;
    bool operator()(const str& a, const str& b) const { return a < b; }
    bool operator()(const str& a, std::string_view b) const { return a.view() < b; }
    bool operator()(std::string_view a, const str& b) const { return a < b.view(); }
};

// The named values of one mail. Names the expansion itself reads: "lang"
// (language of the translations, "en" when absent) and "user" (decimal id
// of the account the links are built for); it writes "images" (the stored
// images the mail refers to as "cid:<name>", separated by one blank).
typedef std::map<str, str, email_name_less> email_variables;

// The template text of that name for the domain: the domain's own copy in
// table webpages, else the system-wide copy there (empty domain), else the
// file below "html/" or the stored file (web_pages::get_file_text). A
// leading UTF-8 byte-order mark is removed; empty when found nowhere.
str get_email_template(const str& name, int domain);

// The expanded text. page names the dictionary page of the translations.
// variables may gain "images".
str expand_email_template(const str& text, email_variables& variables, const str& page);

// One command (what follows "ssi " inside the braces). skip_depth counts the
// open blocks whose condition is false, for one expansion: "start" raises
// it, "stop" lowers it, and while it is not 0 every other command gives
// nothing.
str email_template_command(const str& command, email_variables& variables, const str& page, const str& language,
                           int& skip_depth);

// The text between the last "<title>" before the first "</title>" (either
// in any case) and that end tag, unchanged; empty, with the log line "Could
// not find title tag in html document", when there is no end tag or the
// title is empty.
str get_html_title(const str& html);

// scheme + "://" + host (with its port) of an http or https URL; empty for
// any other text (a relative link has no base).
str url_base(const str& url);

// The shared recipe of the template e-mails: the template of that name for
// the domain, expanded with the variables (the name is the dictionary
// page); subject its title; body the expanded page with every multi-byte
// UTF-8 sequence as a character reference, in Base64 lines of 72
// characters (no CR LF after the last). Send the body with content type
// c_text_html_utf8 and transfer encoding c_base64.
void compose_template_email(const str& name, int domain, email_variables& variables, str& subject, str& body);
