// The administrator's settings form: every posted field whose name is a
// system setting is stored under that setting, the passwords only when
// their confirmation matches (the administrator password as its MD5
// digest), the settings file written once, and the host's network, DHCP and
// name-server files regenerated when fields of their groups were posted.
//
// Caller holds main_mutex (the form handler); the settings store has its own
// lock.
#pragma once

#include <map>

#include "core/str.h"

void save_system_settings(const std::map<str, str>& form);

// A setting that the host files take: a value with a control byte (a line
// break among them) is refused for these, so no line of its own can reach
// a file under "/etc".
bool is_host_file_setting(int index);
