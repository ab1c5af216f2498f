// What the system pages ask of the process frame: the host and exchange
// operations of the system form, the configuration fetched from an
// address, and the object counts of the extended status page. The frame
// installs its functions at start-up (frame/wiring.cpp, install_listeners);
// until then each does nothing and answers as a refused operation would.
//
// Called on the web connection thread with main_mutex held, as the direct
// calls were.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// The system form's "restart" and "shutdown": reboot or power off the host
// (the frame's reboot_system and shutdown_system, which log "Reboot failed"
// and return when that did not happen).
extern constinit installed<void()> reboot_action;
extern constinit installed<void()> power_off_action;
// "pbxstop", "pbxrestart", "upgradepbx", "restartsysservice": the shell's
// exit status, -1 when refused (nobody examines it). The frame's stop_pbx,
// restart_pbx, upgrade_pbx and restart_system_services.
extern constinit installed<int()> stop_exchange_action;
extern constinit installed<int()> restart_exchange_action;
extern constinit installed<int()> upgrade_exchange_action;
extern constinit installed<int()> restart_services_action;
// "getconfig": loads a configuration from the address (the frame's
// create_initial_configuration).
extern constinit installed<void(const str& url)> configuration_request;
// The object counts of the extended status page, each line ending in CR LF
// (the frame's dump_object_counts); empty until installed.
extern constinit installed<str()> object_counts_source;
