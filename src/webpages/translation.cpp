#include "webpages/translation.h"

#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_commands.h"

namespace {

const str& english() {
    static const str en("en");
    return en;
}

// The session's chosen language; empty without a session or choice.
str session_language(http_request& request) {
    http_session* session = page_request_session(request);
    return session ? session->get_variable("langsel") : str();
}

}  // namespace

str translate_for_session(http_request& request, const str& page, const str& item) {
    str language = session_language(request);
    return translate(page, item, language.empty() ? english() : language);
}

void append_translation_for_session(http_request& request, const str& page, std::string_view item, str& out) {
    // The session's own text of "langsel" is read in place: no command runs
    // meanwhile that could change or remove it.
    static const str no_choice;
    http_session* session = page_request_session(request);
    const str* language = &no_choice;
    if (session) {
        auto it = session->variables.find(std::string_view("langsel"));
        if (it != session->variables.end()) language = &it->second;
    }
    append_translation(out, page, item, *language);
}

bool is_session_language(http_request& request, const str& language) {
    if (!request.current_session()) return language == "en";
    str chosen = session_language(request);
    return chosen == language || (chosen.empty() && language == "en");
}
