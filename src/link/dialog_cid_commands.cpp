#include "link/dialog_cid_commands.h"

#include "link/link_dispatch.h"
#include "link/link_frame.h"

void srv_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only) {
    str m("<sns:SetDialogCID>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "From", from);
    add_link_element(m, "To", to);
    add_link_element(m, "Only", only ? str("true") : str("false"));
    m += "</sns:SetDialogCID>";
    send_srv_soap(m);
}

void srv_send_reinvite(const str& call_id) {
    str m("<sns:SendReinvite>");
    add_link_element(m, "CallID", call_id);
    m += "</sns:SendReinvite>";
    send_srv_soap(m);
}
