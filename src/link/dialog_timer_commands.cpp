#include "link/dialog_timer_commands.h"

#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "sip/constants.h"
#include "sip/packet.h"

void srv_set_dialog_timeout(const str& call_id, const str& expires, const str& arg1, const str& arg2) {
    str m("<sns:SetDialogTimeout>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "Arg1", arg1);
    add_link_element(m, "Arg2", arg2);
    // Escaped like every value: the readers decode, a number is unchanged.
    add_link_element_if_set(m, "Expires", expires);
    m += "</sns:SetDialogTimeout>";
    send_srv_soap(m);
}

void srv_clear_dialog_timeout(const str& call_id) {
    str m("<sns:ClearDialogTimeout>");
    add_link_element(m, "CallID", call_id);
    m += "</sns:ClearDialogTimeout>";
    send_srv_soap(m);
}

void srv_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                    const str& registration) {
    str m("<sns:SendRefer>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "URI", uri);
    add_link_element(m, "From", from);
    add_link_element(m, "To", to);
    add_link_element(m, "OutboundProxy", outbound_proxy);
    add_link_element_if_set(m, "Registration", registration);
    m += "</sns:SendRefer>";
    send_srv_soap(m);
}
