#include "frame/host_control.h"

#include "core/log.h"
#include "core/str.h"

#ifdef TOLVARD_HOST_CONTROL
#include <stdlib.h>
#include <sys/reboot.h>
#include <unistd.h>
#endif

namespace {

[[maybe_unused]] void refused(const str& what) {
    if (log_enabled(LOG_GENERAL, 0))
        write_log(LOG_GENERAL, 0, str::format("Host control: %s refused, not an appliance build", what), str::null);
}

}  // namespace

#ifdef TOLVARD_HOST_CONTROL

bool host_control_enabled() { return true; }

int host_shell_command(const char* command) { return system(command); }

void host_reboot(bool power_off) {
    sync();
    reboot(power_off ? RB_POWER_OFF : RB_AUTOBOOT);
}

#else

bool host_control_enabled() { return false; }

int host_shell_command(const char* command) {
    refused(str::format("shell command \"%S\"", command));
    return -1;
}

void host_reboot(bool power_off) { refused(str(power_off ? "power-off" : "reboot")); }

#endif
