#include "webpages/translation.h"

#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_commands.h"

namespace {

// The session's chosen language; empty without a session or choice.
str session_language(http_request& request) {
    http_session* session = page_request_session(request);
    return session ? session->get_variable("langsel") : str();
}

}  // namespace

// translate reads an empty language as English.
str translate_for_session(http_request& request, const str& page, const str& item) {
    return translate(page, item, session_language(request));
}

bool is_session_language(http_request& request, const str& language) {
    if (!request.current_session()) return language == "en";
    str chosen = session_language(request);
    return chosen == language || (chosen.empty() && language == "en");
}
