// Reads the host's network files of an appliance installation back into the
// settings eth0_dhcp .. dns_forwarder2. A missing file changes nothing.
// The files are read below host_root() (config/host_root.h).
//
// Runs on the thread that loads the settings; the settings store has its own
// lock.
#pragma once

void read_os_network_settings();
void read_dhcpd_conf();
void read_named_conf_forwarders();
