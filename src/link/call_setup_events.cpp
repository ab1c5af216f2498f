#include "link/call_setup_events.h"

#include "link/call_control_listeners.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

constinit listeners<void(const dialog_policy_query&)> dialog_policy_listeners;
constinit listeners<void(const dialog_state_query&)> incoming_call_listeners;

void ctrl_get_dialog_policy(int leg, const str& transport, const str& from, const str& to, const str& trunk) {
    str out = str::format("<sns:GetDialogPolicy><Call-ID>%d</Call-ID>", leg_link_id(leg));
    add_link_element(out, "From", from);
    add_link_element(out, "To", to);
    // Transport and trunk are the server's own texts; escaped all the same.
    add_link_element(out, "Transport", transport);
    add_link_element(out, "Trunk", trunk);
    out += "</sns:GetDialogPolicy>";
    send_ctrl_soap(out);
}

void ctrl_get_dialog_state(int leg, const str& sip_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport) {
    str out = str::format("<sns:GetDialogState><Call-ID>%d</Call-ID>", leg_link_id(leg));
    // The SIP Call-ID is the caller's text: unescaped, a "<" in it could
    // close the element and add others (a Trunk of its choosing).
    add_link_element(out, "SIP-ID", sip_id);
    add_link_element(out, "From", from);
    add_link_element(out, "To", to);
    add_link_element(out, "URI", uri);
    add_link_element(out, "Transport", transport);
    out += str::format("<Codec>%d</Codec>", codec);
    add_link_element_if_set(out, "Trunk", trunk);
    add_link_element_if_set(out, "Replaces", replaces);
    add_link_element_if_set(out, "Identity", identity);
    add_link_element_if_set(out, "Id", registration);
    if (privacy) out += "<Privacy>true</Privacy>";
    out += "</sns:GetDialogState>";
    send_ctrl_soap(out);
}

void soap_get_dialog_policy(const str& content) {
    dialog_policy_query query;
    read_link_values(content, {{"From", &query.from},
                               {"To", &query.to},
                               {"Call-ID", &query.call_id},
                               {"Transport", &query.transport},
                               {"Trunk", &query.trunk}});
    dialog_policy_listeners.notify(query);
}

void soap_get_dialog_state(const str& content) {
    dialog_state_query query;
    str privacy;
    read_link_values(content, {{"From", &query.from},
                               {"To", &query.to},
                               {"Call-ID", &query.call_id},
                               {"SIP-ID", &query.sip_id},
                               {"Trunk", &query.trunk},
                               {"Replaces", &query.replaces},
                               {"URI", &query.uri},
                               {"Codec", &query.codec},
                               {"Identity", &query.identity},
                               {"Id", &query.id},
                               {"Transport", &query.transport},
                               {"Privacy", &privacy}});
    query.privacy = privacy == "true" ? 1 : 0;
    incoming_call_listeners.notify(query);
}
