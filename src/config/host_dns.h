// The name server's files of an appliance installation: the BIND
// configuration with the forwarders and the zone list, a forward zone for
// the DNS domain and a reverse zone for the /24 network of eth1. Both zones
// end by including a ".custom" file that the installation fills by hand and
// the exchange never writes. All three are generated whole each time; the
// SOA serials are fixed.
//
// Every file is written below host_root() (config/host_root.h). The domain,
// eth1's address and the forwarders are single words in these files: a
// value holding a blank, a line break, a quote, a brace, a parenthesis, a
// semicolon, "#" or "$" is left out (empty) with a log line.
//
// Locking: the settings form's thread under main_mutex; settings are read
// through get_setting. The files are not locked.
#pragma once

#include "core/str.h"

void write_dns_server_files();   // named.conf, then the forward zone, then the reverse zone
void write_named_conf();
void write_forward_zone();
void write_reverse_zone();

str named_conf_text();
str forward_zone_text();
str reverse_zone_text();

// The label of the forward zone's alias that names the exchange itself.
extern const char exchange_alias_label[];
