// SOAP ReferCallRequest: the call of an account is transferred as if its
// telephone had sent a REFER on its first call leg.
#include "calls/call_events.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"

str soap_api_refer_call(const str& content) {
    str user, destination;
    // The two names match exactly, unlike those of the other requests.
    soap_read_children(content, [&](const str& name, const str& value) {
        if (name == "User")
            user = value;
        else if (name == "Destination")
            destination = value;
        return true;
    });
    int account = user.empty() ? 0 : find_user_at_domain(user, false);
    if (account) {
        int leg = legs.find(str("ext"), str::format("%d", account));
        if (leg) {
            dialog_refer_event event;
            event.call_id = legs.get(leg, str("id"));
            event.refer_to = destination;
            cobj_on_dialog_refer(event);
        }
    }
    // The same answer whatever happened: nothing tells an outside program
    // which accounts exist or have calls.
    return soap_envelope(str("<sns:ReferCallResponse></sns:ReferCallResponse>"));
}
