#include "frame/system_commands.h"

#include "core/log.h"
#include "frame/host_control.h"

namespace {

void log_line(const char* text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str(text), str::null);
}

// The log line comes first, so it is written even when the script is
// missing.
int run_script(const char* text, const char* command) {
    log_line(text);
    return host_shell_command(command);
}

}  // namespace

int restart_system_services() {
    return run_script("Restarting the system services", "/usr/local/Zintrax/util/restart_services.sh");
}

int upgrade_pbx() { return run_script("Upgrading PBX", "/usr/local/Zintrax/util/upgrade.sh"); }

int restart_pbx() { return run_script("Restaring PBX", "/etc/init.d/Zintrax restart"); }

int stop_pbx() { return run_script("Stopping PBX", "/etc/init.d/Zintrax stop"); }

void shutdown_system() {
    host_reboot(true);
    log_line("Reboot failed");
}

void reboot_system() {
    host_reboot(false);
    log_line("Reboot failed");
}
