// Where the host files of an appliance installation live, and which setting
// values may go into them.
//
// Only an appliance build (CMake option TOLVARD_APPLIANCE) reads and writes
// the host's own /etc: every other build keeps the same tree below the
// folder "host" of the working directory, so a test or an ordinary
// installation never touches the machine's network, resolver, NTP, DHCP or
// name-server configuration.
//
// No state of its own; any thread. host_setting reads the settings store,
// which has its own lock.
#pragma once

#include "core/str.h"

// "/" in an appliance build, "host" (below the working directory) otherwise.
str host_root();
// The path through which a host file is read and written: the system path
// itself in an appliance build, host_root() followed by the system path
// otherwise ("/etc/resolv.conf" -> "host/etc/resolv.conf").
str host_path(const char* system_path);

// The setting's value for a host file. A value that could add a directive of
// its own to the file (a line break or other control byte, a quote, a brace,
// a semicolon, "#" or a backslash; with word also a blank, a parenthesis or
// "$") is left out: the result is empty and the log says which setting and
// which file. Address lists ("a, b"), host names and empty values pass.
str host_setting(int index, const char* file, bool word);
// The same test on a value: true when it may be written.
bool is_safe_host_value(const str& value, bool word);
