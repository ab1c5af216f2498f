// Stand-in for page delivery until paging is built: the request is logged and nothing is delivered.
#include "groups/page_messages.h"

#include "core/log.h"

void start_page_message(int account) {
    if (log_enabled(LOG_APP, 9)) write_log(LOG_APP, 9, str::format("Page messages of %d: none sent", account), str::null);
}
