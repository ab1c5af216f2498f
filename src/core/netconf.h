// The host's network facts: MAC addresses of its interfaces, the route list
// of setting ip_routing_list, the name servers and search domain of
// resolv.conf, and neighbour MAC addresses from the ARP table.
//
// The host files ("/proc/net/dev", "/proc/net/arp", "/etc/resolv.conf") are
// read below one root directory, "" (the real root) unless a test points it
// at fixture files with set_host_root.
//
// Everything here is guarded by mutex_ip (core/ip.h); the functions take it
// themselves except those ending in _nolock and add_dns_server /
// read_routing_list, whose callers hold it.
#pragma once

#include <vector>

#include "core/str.h"

// Called once by the process frame at start-up.
void read_network_configuration();

// Rebuilds the route list from setting ip_routing_list. Caller holds mutex_ip.
void read_routing_list();
// Where read_routing_list reads the route list text ("network/mask/local"
// words): the frame installs the setting ip_routing_list at start-up; null
// restores the default, no routes. Takes mutex_ip.
void set_routing_list_source(str (*source)());
// Appends a name server unless an equal address is listed. Caller holds mutex_ip.
void add_dns_server(const str& address);

// The local address of the first route whose network holds dest: true with
// local set (possibly empty) when one matched. Caller holds mutex_ip.
bool find_route_nolock(const str& dest, str& local);

std::vector<str> get_dns_servers();
str get_dns_search_domain();
str get_mac_addresses();                          // "AABBCCDDEEFF 001122334455"
str get_mac_address_from_arp(const str& address); // 12 upper-case hex digits or empty
bool is_plausible_mac(const str& mac);            // 6 bytes

// Directory that stands for "/" when host files are read.
void set_host_root(const str& dir);
str host_file_path(const char* absolute_path);
