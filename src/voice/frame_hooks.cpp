#include "voice/frame_hooks.h"

#include "core/log.h"
#include "core/time.h"

void load_wakeup_calls() {
    if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str("Voice: no scheduled calls yet"), str::null);
}

void run_scheduled_calls() {}
