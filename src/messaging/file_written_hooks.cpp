// Stand-in until recordings and messages wait for their files: a written file is only logged.
#include "core/log.h"
#include "messaging/notice_services.h"

void on_file_written(const str& path) {
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str::format("File %s written", path), str::null);
}
