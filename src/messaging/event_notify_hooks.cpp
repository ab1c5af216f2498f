// Stand-in until the notification work: SIP contacts get SendNotify, HTTP contacts are only logged, SOAP ones nothing.
#include "config/table.h"
#include "core/log.h"
#include "link/message_commands.h"
#include "messaging/event_notify.h"

void send_event_notify(int registration_row, const str& content_type, const str& body, const str& event) {
    str contact = registrations.get(registration_row, str("contact"));
    str call_id = registrations.get(registration_row, str("callid"));
    str plain = contact.trim(str::lws);
    if (!plain.empty() && plain.at(0) == '<') plain = plain.substr(1);
    int colon = plain.find(":");
    str scheme = colon > 0 ? plain.left(colon).to_lower() : str();
    if (scheme == "sip" || scheme == "sips") {
        srv_send_notify(call_id, event, content_type, body);
    } else if (scheme == "http" || scheme == "https") {
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5, str::format("Event %s for %s not posted by HTTP yet", event, call_id), str::null);
    }
}
