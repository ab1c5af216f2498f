// Page loop stand-in: no loop kind is known yet, so a loop writes no rows; completed with the list commands.
#include "core/log.h"
#include "webpages/page_template.h"

void expand_page_loop(http_request& request, const str& arguments, const str& body, const str& page) {
    (void)request;
    (void)body;
    if (log_enabled(LOG_WEB, 1))
        write_log(LOG_WEB, 1, str::format("Unknown loop %s in %s", arguments.word(0, ' '), page), str::null);
}
