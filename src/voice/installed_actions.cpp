#include "voice/installed_actions.h"

constinit installed<void()> restore_reboot_action([] {});
