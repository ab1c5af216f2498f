// Any bytes as a page template (every tag form, unbalanced and unterminated
// tags, conditions that never close, selection marks without an attribute)
// expanded for an administrator's session and for a request without one:
// the page ends with status 200 or 403, and a second expansion of the same
// text for the same session gives the same page.
#include <cstddef>
#include <cstdint>

#include "core/str.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/page_template.h"

namespace {

str expand(http_request& request, const str& text) {
    request.body = str();
    request.skip_depth = 0;
    request.status = 200;
    expand_page_template(request, text, str("fuzz.htm"));
    if (request.status != 200 && request.status != 403) __builtin_trap();
    return request.body;
}

void fresh_session(const str& id) {
    remove_http_session(id);
    http_session record(0);
    record.set_variable(str("lang"), str("en"));
    record.set_variable(str("user"), str("<b>al & \"x\"</b>"));
    record.set_variable(str("tab"), str("home"));
    create_http_session(record, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const str id("fuzzsessionfuzzsessio");
    str text(data, (int)size);
    http_request request(1, false);
    request.session_id = id;
    fresh_session(id);
    str first = expand(request, text);
    fresh_session(id);
    str second = expand(request, text);
    // Commands that read clocks or counters differ between runs; pages
    // without them must not.
    if (text.find("{ssi") < 0 && first != second) __builtin_trap();
    request.session_id = str();
    expand(request, text);
    remove_http_session(id);
    return 0;
}
