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

// A number setting (setting_holds_number) posted with other text than
// decimal digits (an optional leading "-"; empty is taken) refuses the whole
// form: nothing of it is stored and the answer is the name of the first such
// field. Empty when the form was saved.
str save_system_settings(const std::map<str, str>& form);

// A setting that the host files take: a value with a control byte (a line
// break among them) is refused for these, so no line of its own can reach
// a file under "/etc".
bool is_host_file_setting(int index);
