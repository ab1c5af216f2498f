#include "core/log.h"
#include "web/http_request.h"
#include "webpages/form_handler.h"

std::vector<handled_form> handled_forms;

// Form handler stand-in: records the page name and the fields and answers with the page; completed by the page engine.
void http_request::handle_form(const str& page, const std::map<str, str>& fields) {
    if (handled_forms.size() >= 1000) handled_forms.erase(handled_forms.begin());
    handled_forms.push_back(handled_form{page, fields});
    if (log_enabled(LOG_WEB, 6))
        write_log(LOG_WEB, 6, str::format("Form %s with %d fields", page, (int)fields.size()), str::null);
    serve_file(page, str());
}
