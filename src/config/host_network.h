// The host's network files of an appliance installation, generated whole
// from the system settings: the interface file, the resolver file, the NTP
// daemon's file and the DHCP server's file. Nothing of their previous content
// is kept; restarting the host's services is a separate action.
//
// Every file is read and written below host_root() (config/host_root.h); a
// setting value that could add a directive of its own is left out with a log
// line. Writing goes through write_file (temporary file, sync, rename),
// which logs a failure; the next file is written regardless. Removals are
// quiet.
//
// Locking: the settings form's thread under main_mutex; the settings are
// read through get_setting, which has its own lock. The files are not locked.
#pragma once

#include "core/str.h"

// Writes the interface file, then the resolver file (left as it is when
// neither dns_server1 nor dns_server2 is set), then the NTP file (removed
// when ntp_host is empty).
void write_os_network_files();
// Writes the DHCP server's file, or removes it when dhcp_interface is not
// eth0 or eth1 or the served subnet is not fully configured.
void write_dhcpd_conf();

// The stanza of one interface: empty for mode "none" or for "static" without
// an address; "static" names the interface name.vlan when a VLAN id is set;
// any other mode is DHCP on the plain name.
str interface_stanza(const str& name, const str& mode, const str& address, const str& netmask, const str& gateway,
                     const str& vlan_id);

// Byte by byte over the four bytes of the IPv4 address and netmask (whatever
// parse_ip_address makes of the texts), as dotted text.
str network_address(const str& address, const str& netmask);     // address AND netmask
str broadcast_address(const str& address, const str& netmask);   // network OR NOT netmask

// The texts the writers put into the files, for the writers and the tests.
str interfaces_text();
str resolv_conf_text();
str ntp_conf_text();       // empty when ntp_host is empty
str dhcpd_conf_text();     // empty when the file is to be removed
