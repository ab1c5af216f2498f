// The page-command evaluator: runs the command of one {ssi ...} tag of a
// page template. The commands write by appending to request.body; the
// result 1 asks the engine to drop the attribute being written.
//
// Runs on the web connection's thread with main_mutex held (the template
// engine's caller); no lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/str.h"

class http_request;
class http_session;

// command: the tag's text without "{ssi", trimmed; page: the page being
// expanded. Returns 0 or 1. The eight condition commands run even inside a
// disabled block; every other command needs an enabled page and a session.
int evaluate_page_command(http_request& request, const str& command, const str& page);
// The same on the tag's text as the template engine holds it.
int evaluate_page_command_text(http_request& request, std::string_view command, const str& page);
// Every command name the evaluator knows (the conditions and each runner's
// names), sorted: any other name is "Unknown SSI command".
std::vector<std::string> page_command_names();

// While one lives on a thread (the outermost expansion of a request makes
// one), evaluate_page_command takes the request's session found once at
// its start instead of looking it up for every command.
class page_session_scope {
public:
    explicit page_session_scope(http_request& request);
    ~page_session_scope();
    page_session_scope(const page_session_scope&) = delete;
    page_session_scope& operator=(const page_session_scope&) = delete;
    // Whether this scope is the request's outermost expansion.
    bool is_outermost() const { return outermost; }

private:
    bool outermost;
};

// The request's session: the one its page expansion found at the start
// while the expansion runs, else looked up.
http_session* page_request_session(http_request& request);

// One command of a family, already past the gates: request, its session,
// the whole command text and its name (word 0). Each returns -1 when the
// name is not one of its commands, else the command's result.
int run_menu_command(http_request& request, http_session& session, const str& command, std::string_view name);
int run_status_command(http_request& request, http_session& session, const str& command, std::string_view name,
                       const str& page);
int run_table_command(http_request& request, http_session& session, const str& command, std::string_view name,
                      const str& page);
int run_list_command(http_request& request, http_session& session, const str& command, std::string_view name,
                     const str& page);

// Word n of a command text (blank-separated, a word also ends at CR or
// LF), as a copy; empty when missing.
str command_word(const str& command, int n);

// Settings and columns whose values no page shows: rvar prints nothing for
// them, "load admin" and the configuration export mask them.
bool is_secret_name(const str& name);
// The export text with the value of every secret setting or column put
// as "********" (an empty value stays empty).
str mask_secret_values(const str& xml);

// How deep "file" includes nest before the next include is refused.
constexpr int max_include_depth = 10;
