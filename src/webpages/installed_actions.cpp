#include "webpages/installed_actions.h"

constinit installed<void()> reboot_action([] {});
constinit installed<void()> power_off_action([] {});
constinit installed<int()> stop_exchange_action([] { return -1; });
constinit installed<int()> restart_exchange_action([] { return -1; });
constinit installed<int()> upgrade_exchange_action([] { return -1; });
constinit installed<int()> restart_services_action([] { return -1; });
constinit installed<void(const str&)> configuration_request([](const str&) {});
constinit installed<str()> object_counts_source([] { return str(); });
