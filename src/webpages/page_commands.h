// The page-command evaluator: runs the command of one {ssi ...} tag of a
// page template. The commands write by appending to request.body; the
// result 1 asks the engine to drop the attribute being written.
//
// Runs on the web connection's thread with main_mutex held (the template
// engine's caller); no lock of its own.
#pragma once

#include "core/str.h"

class http_request;
class http_session;

// command: the tag's text without "{ssi", trimmed; page: the page being
// expanded. Returns 0 or 1. The eight condition commands run even inside a
// disabled block; every other command needs an enabled page and a session.
int evaluate_page_command(http_request& request, const str& command, const str& page);

// One command of a family, already past the gates: request, its session,
// the whole command text and its name (word 0). Each returns -1 when the
// name is not one of its commands, else the command's result.
int run_menu_command(http_request& request, http_session& session, const str& command, const str& name);
int run_status_command(http_request& request, http_session& session, const str& command, const str& name,
                       const str& page);
int run_table_command(http_request& request, http_session& session, const str& command, const str& name,
                      const str& page);

// Settings and columns whose values no page shows: rvar prints nothing for
// them, "load admin" and the configuration export mask them.
bool is_secret_name(const str& name);
// The export text with the value of every secret setting or column put
// as "********" (an empty value stays empty).
str mask_secret_values(const str& xml);

// How deep "file" includes nest before the next include is refused.
constexpr int max_include_depth = 10;
