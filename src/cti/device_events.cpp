/*
 * Turns one changed account item into a CSTA event for the monitor found on the account's address;
 * without a monitor nothing is sent. The item name picks the event, and an item outside the chain
 * sends none.
 */
#include "cti/device_events.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "core/log.h"
#include "cti/csta_events.h"
#include "cti/csta_monitors.h"

void csta_notify_device_change(int account, const str& item, const str& value) {
    str device = get_user_address(account);
    int id = csta_find_monitor(device);
    if (id == 0) return;
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("CSTA: notifying the %s=%s for %s", item, value.empty() ? str("empty") : value, device),
                  str::null);
    // An empty destination means the forwarding is off; any other value is sent as the active
    // destination.
    str status = value.empty() ? str::f : str::t;
    if (item == "dnd") {
        csta_send_do_not_disturb(id, device, value);
    } else if (item == "cfa") {
        csta_send_forwarding(id, device, str("forwardImmediate"), status, value, 0);
    } else if (item == "cfb") {
        csta_send_forwarding(id, device, str("forwardBusy"), status, value, 0);
    } else if (item == "cfn") {
        // Converts the timeout to a ring count: 20 gives 20 / 6 + 1 = 4.
        int rings = get_extension_setting(account, str("cfn_timeout")).to_int() / 6 + 1;
        csta_send_forwarding(id, device, str("forwardNoAns"), status, value, rings);
    } else if (item == "cfn_timeout") {
        // A new timeout matters only while a no-answer destination is set.
        str destination = get_extension_setting(account, str("cfn"));
        if (!destination.empty())
            csta_send_forwarding(id, device, str("forwardNoAns"), str::t, destination, value.to_int() / 6 + 1);
    } else if (item == "REGISTER") {
        if (value == "true") csta_send_back_in_service(id, device);
        else csta_send_out_of_service(id, device);
    }
}
