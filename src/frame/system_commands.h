// The operations through which the exchange acts on its appliance host:
// restart the host's services, upgrade, restart or stop the exchange through
// its scripts, power the host off or reboot it. Each logs what it does
// (general facility, level 0). They go through host_control.h, which refuses
// them outside an appliance build.
//
// No lock of their own; they run on the caller's thread.
#pragma once

// The shell's exit status (-1 when refused); nobody examines it.
int restart_system_services();
int upgrade_pbx();
int restart_pbx();
int stop_pbx();
// Return only when the kernel did not power off or reboot: they then log
// "Reboot failed" and the caller goes on.
void shutdown_system();
void reboot_system();
