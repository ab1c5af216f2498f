// What the attendant asks of the process frame: the reboot that ends the
// restore service code's dialogue. The frame installs its reboot_system at
// start-up (frame/wiring.cpp, install_listeners); until then it does
// nothing.
//
// Called with main_mutex held (the call objects' key handling), as the
// direct call was.
#pragma once

#include "core/listeners.h"

extern constinit installed<void()> restore_reboot_action;
