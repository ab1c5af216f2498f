// The one door to the host operating system for the service commands: the
// shell, sync and the kernel's reboot call. Only an appliance build
// (cmake -DTOLVARD_HOST_CONTROL=ON) lets them through; every other build
// logs each request and refuses it, so a development or test machine is
// never rebooted, synced or handed a shell command by the exchange.
//
// No lock of its own; runs on the caller's thread.
#pragma once

// True in an appliance build.
bool host_control_enabled();
// Runs the command line through the shell and waits for it: the shell's exit
// status; -1 when refused or when the shell could not be started.
int host_shell_command(const char* command);
// Flushes the file systems and asks the kernel to power off (power_off) or
// restart the host. Returns only when that did not happen.
void host_reboot(bool power_off);
