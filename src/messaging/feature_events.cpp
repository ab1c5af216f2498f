#include "messaging/feature_events.h"

#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "core/xml.h"
#include "messaging/account_events.h"
#include "messaging/event_delivery.h"
#include "messaging/mime.h"

const char csta_ed3_namespace[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

namespace {

const char feature_type[] = "application/x-as-feature-event+xml";
const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

}  // namespace

int ring_count_of(const str& timeout) {
    int seconds = timeout.trim(str::lws).to_int();
    if (seconds < 0) seconds = 0;
    if (seconds > 1000000) seconds = 1000000;
    return (seconds + 2) / 5;
}

str dnd_event_body(int account) {
    bool on = is_extension(account) && get_extension_setting(account, str("dnd")) == "true";
    str out(declaration);
    out += str::format("<DoNotDisturbEvent xmlns=\"%S\">\r\n", csta_ed3_namespace);
    out += str::format("<device>%s</device>\r\n", xml_escape(get_user_address(account)));
    out += str::format("<doNotDisturbOn>%S</doNotDisturbOn>\r\n", on ? "true" : "false");
    out += "</DoNotDisturbEvent>\r\n";
    return out;
}

str forwarding_event_body(int account, const char* kind) {
    str k(kind);
    const char* column = k == "forwardImmediate" ? "cfa" : k == "forwardBusy" ? "cfb" : "cfn";
    str to = get_extension_setting(account, str(column));
    str out(declaration);
    out += str::format("<ForwardingEvent xmlns=\"%S\">\r\n", csta_ed3_namespace);
    out += str::format("<device>%s</device>\r\n", xml_escape(get_user_address(account)));
    out += str::format("<forwardingType>%S</forwardingType>\r\n", kind);
    out += str::format("<forwardStatus>%S</forwardStatus>\r\n", to.empty() ? "false" : "true");
    out += str::format("<forwardTo>%s</forwardTo>\r\n", xml_escape(to));
    if (k == "forwardNoAns")
        out += str::format("<ringCount>%d</ringCount>\r\n", ring_count_of(get_extension_setting(account, str("cfn_timeout"))));
    out += "</ForwardingEvent>\r\n";
    return out;
}

void send_feature_event_notify(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) {
    note_messaging_request(str::format("send_feature_event_notify %d %d%d%d%d %d", account, (int)dnd, (int)cfa,
                                       (int)cfb, (int)cfn, registration));
    if (!is_extension(account)) return;
    std::vector<str> bodies;
    if (dnd) bodies.push_back(dnd_event_body(account));
    if (cfa) bodies.push_back(forwarding_event_body(account, "forwardImmediate"));
    if (cfb) bodies.push_back(forwarding_event_body(account, "forwardBusy"));
    if (cfn) bodies.push_back(forwarding_event_body(account, "forwardNoAns"));
    if (bodies.empty()) return;
    if (bodies.size() == 1) {
        send_user_notify(account, registration, str("as-feature-event"), str(feature_type), bodies[0]);
        return;
    }
    str boundary = make_mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& b : bodies) {
        mime_append_boundary(body, boundary);
        mime_append_part(body, str(feature_type), b, false);
    }
    mime_append_final_boundary(body, boundary);
    send_user_notify(account, registration, str("as-feature-event"),
                     str::format("multipart/mixed;boundary=\"%s\"", boundary), body);
}
