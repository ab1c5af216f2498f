// The template engine: one pass over the text, plain text copied, tags
// handed to their workers.
#include "webpages/page_template.h"

#include <string_view>

#include "web/http_request.h"
#include "webpages/page_commands.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && is_trim_byte(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_trim_byte(v.back())) v.remove_suffix(1);
    return v;
}

void write(http_request& request, std::string_view piece) {
    if (request.skip_depth == 0 && !piece.empty()) request.body.append(piece.data(), (int)piece.size());
}

// A copy: the short pieces a tag hands on are cheaper copied than shared.
str to_str(std::string_view v) { return str(v.data(), (int)v.size()); }

// Compared byte by byte: the words are a few bytes long, shorter than the
// call into the library's compare.
bool starts_at(std::string_view v, size_t pos, std::string_view word) {
    if (v.size() < pos + word.size()) return false;
    for (size_t i = 0; i < word.size(); i++)
        if (v[pos + i] != word[i]) return false;
    return true;
}

// Result 1 of a command: the attribute being written goes. With no blank
// in the output there is no attribute to find, and nothing is cut.
void cut_attribute(http_request& request) {
    std::string_view out = request.body.view();
    size_t blank = out.rfind(' ');
    if (blank == std::string_view::npos) return;
    request.body = request.body.left((int)blank);
}

}  // namespace

void expand_page_template(http_request& request, const str& text, const str& page) {
    // The outermost expansion of a request finds its session once for all
    // its tags (no command releases main_mutex, so it cannot go meanwhile).
    page_session_scope scope(request);
    // A page comes out about as long as its template: the answer grows in
    // one block instead of moving through ever larger ones.
    if (scope.is_outermost()) request.body.reserve(text.length());
    // The view stays valid: text is our own copy and nothing below changes it.
    std::string_view rest = text.view();
    while (true) {
        if (request.status != 200) return;
        size_t p = rest.find('{');
        if (p == std::string_view::npos) {
            write(request, rest);
            return;
        }
        if (starts_at(rest, p, "{ssi")) {
            size_t close = rest.find('}', p);
            if (close == std::string_view::npos) {
                write(request, rest);
                return;
            }
            size_t cut = p;
            size_t back = p;
            while (back > 0 && rest[back - 1] == ' ') back--;
            if (back >= 4 && starts_at(rest, back - 4, "<!--")) cut = back - 4;
            write(request, rest.substr(0, cut));
            // The byte after "{ssi" is skipped unseen; "{ssi}" has no command text.
            std::string_view command = p + 5 <= close ? rest.substr(p + 5, close - p - 5) : std::string_view();
            int result = evaluate_page_command_text(request, trimmed(command), page);
            size_t next = close + 1;
            if (result == 1) {
                if (next < rest.size() && rest[next] == '"') next++;
                cut_attribute(request);
            }
            size_t after = next;
            while (after < rest.size() && rest[after] == ' ') after++;
            if (starts_at(rest, after, "-->")) next = after + 3;
            rest.remove_prefix(next);
            continue;
        }
        if (starts_at(rest, p, "{lng")) {
            size_t close = rest.find('}', p);
            if (close == std::string_view::npos) {
                write(request, rest);
                return;
            }
            write(request, rest.substr(0, p));
            if (request.skip_depth == 0) {
                std::string_view item = p + 5 <= close ? rest.substr(p + 5, close - p - 5) : std::string_view();
                append_translation_for_session(request, page, trimmed(item), request.body);
            }
            rest.remove_prefix(close + 1);
            continue;
        }
        if (starts_at(rest, p, "{loop start")) {
            size_t s = rest.find('}', p);
            size_t end_tag = s == std::string_view::npos ? s : rest.find("{loop end", s);
            size_t e = end_tag == std::string_view::npos ? end_tag : rest.find('}', end_tag);
            if (e == std::string_view::npos) {
                write(request, rest);
                return;
            }
            write(request, rest.substr(0, p));
            str arguments = to_str(trimmed(rest.substr(p + 11, s - p - 11)));
            str body = to_str(rest.substr(s + 1, end_tag - s - 1));
            expand_page_loop(request, arguments, body, page);
            rest.remove_prefix(e + 1);
            continue;
        }
        // Any other brace is plain text.
        write(request, rest.substr(0, p + 1));
        rest.remove_prefix(p + 1);
    }
}
