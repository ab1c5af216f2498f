// The HTML pieces of the administration lists and forms: the
// fixed fragments of icon cells, inputs and options, the profile select,
// dial-plan, music-on-hold and MAC rows, the paging links of the account list
// and the loaders that copy one table row into page variables.
//
// Locking: the table readers run under main_mutex, held by the caller;
// html_input and html_option are pure text functions.
#pragma once

#include <map>

#include "core/html_text.h"
#include "core/str.h"

class http_session;

// Fixed fragments shared by the list renderers.
extern const char* const html_cell_open;          // "<td>"
extern const char* const html_cell_close;         // "</td>"
extern const char* const html_row_open;           // "<tr class=\"cText\">"
extern const char* const html_row_close;          // "</tr>"
extern const char* const html_icon_cell_open;     // "<td align=center><a href=\""
extern const char* const html_edit_icon_close;    // closes an edit link with its icon
extern const char* const html_delete_icon_close;  // closes a delete link: confirmation and icon
extern const char* const html_status_cell_open;   // "<td class=\"cStatusText\">"
extern const char* const html_selected;           // " selected=\"selected\""

// join_html_rows, the row joiner: core/html_text.h.
// "<input name=\"..\" value=\"..\" class=\"..\">", all three attribute-escaped.
str html_input(const str& name, const str& value, const str& style);
// "<option value=\"%s\"%s>%s</option>\r\n": the value as given (callers pass
// ids and fixed words), selected when it equals current byte for byte, the
// label through html_escape.
str html_option(const str& value, const str& label, const str& current);

// A select of the domain's button profiles in row order; the empty choice
// only when its label is not empty; an unnamed profile only when selected.
str button_profile_select(const str& domain, const str& current, const str& name, const str& empty_label,
                          const str& unnamed_label);
// The domain's dial plans by name: name, edit link to edit_page, delete link to page.
str dial_plan_list_rows(const str& domain, const str& page, const str& edit_page);
// Every music-on-hold entry by name, linked "page?editmoh=id".
str moh_list_rows(const str& page);
// "<tr><td>alias</td><td>mac</td></tr>" per extension of the domain with a MAC, escaped.
str mac_table_rows(int domain);
// The paging links of the account list of the session's "domain": one
// "<a href=page?skip=N>first...last</a>" per page of acct_list_size (25 to
// 5000, else 25) entries; display names escaped. Empty without an index entry.
str account_index_links(const http_session& session, const str& page);
// moh_id, moh_name, moh_type, moh_file, moh_domain of the mohs row (all empty for 0).
void load_moh_form(http_session& session, int id);
// adrbook, first, last, number, speed, type, cmc, comment of the adrbook row;
// a row of another domain, or another account's personal entry for a user
// login, loads as no row (administrators load any).
void load_adrbook_form(http_session& session, const str& id);
