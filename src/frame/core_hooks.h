// What the core runtime reads from the subsystems above it, installed once
// at start-up: the settings log_keep and ip_routing_list, the IP access
// list for accepted TCP connections, and the network time services' wall
// clock. Until then core uses safe defaults (three days of logs, no routes,
// every peer accepted, gettimeofday). Likewise for security: the built-in
// certificate and key become secret settings (default: the build's texts).
#pragma once

// Called on the main thread before any other thread exists.
void install_core_hooks();
