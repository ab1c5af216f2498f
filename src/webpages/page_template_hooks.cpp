// Page template stand-in: copies the text, drops the {ssi ...} tags and acts only on "permission" and "allow"; completed by the page engine.
#include "core/log.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_template.h"

namespace {

bool is_blank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the session's rights (0 administrator .. 4 none) pass the
// permission word.
bool permission_passes(int rights, const str& word) {
    if (rights == 0) return true;
    if (word == "domain") return rights == 1;
    if (word == "user") return rights == 1 || rights == 2;
    if (word == "console") return rights == 3;
    return false;
}

// Runs one command; false when it ends the page.
bool run_command(http_request& request, const str& command) {
    str name = command.word(0, ' ');
    if (name != "permission" && name != "allow") return true;
    http_session* session = request.current_session();
    if (!session) {
        if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str("Need a session"), str::null);
        return true;
    }
    if (name == "allow") {
        session->set_variable(str("allow"), command.substr(5).trim_left(' '));
        return true;
    }
    if (permission_passes(session->rights, command.word(1, ' '))) return true;
    request.status = 403;
    return false;
}

}  // namespace

void expand_page_template(http_request& request, const str& text, const str& page) {
    std::string_view v = text.view();
    std::string out;
    out.reserve(v.size());
    size_t i = 0;
    while (i < v.size()) {
        size_t tag = v.find("{ssi", i);
        if (tag == std::string_view::npos) {
            out.append(v.substr(i));
            break;
        }
        size_t close = v.find('}', tag);
        if (close == std::string_view::npos) {
            // An unterminated tag: the rest is written as it is.
            out.append(v.substr(i));
            break;
        }
        out.append(v.substr(i, tag - i));
        // A tag written inside an HTML comment takes the comment marks with
        // it, so templates stay valid HTML with their commands hidden.
        size_t keep = out.size();
        while (keep > 0 && is_blank((unsigned char)out[keep - 1])) keep--;
        if (keep >= 4 && out.compare(keep - 4, 4, "<!--") == 0) out.resize(keep - 4);
        size_t start = tag + 5 < close ? tag + 5 : close;
        str command = str::from(v.substr(start, close - start)).trim(str(" \t\r\n"));
        i = close + 1;
        size_t after = i;
        while (after < v.size() && is_blank((unsigned char)v[after])) after++;
        if (v.compare(after, 3, "-->") == 0) i = after + 3;
        if (!run_command(request, command)) break;
    }
    request.body = str::from(out);
    (void)page;
}
