#include "link/admin_notices.h"

#include "link/link_dispatch.h"
#include "link/link_frame.h"

void ctrl_admin_email(const str& type, const str& subject, const str& body, const str& attachment) {
    str out("<sns:AdminEmail>");
    // The type is a setting name chosen by the server, but it is escaped
    // all the same: nothing that reaches the envelope goes unescaped.
    add_link_element(out, "Type", type);
    add_link_element(out, "Subject", subject);
    if (!body.empty()) add_link_element(out, "Body", body);
    if (!attachment.empty()) add_link_element(out, "Attachment", attachment);
    out += "</sns:AdminEmail>";
    send_ctrl_soap(out);
}

void ctrl_message(const str& from, const str& to, const str& type, const str& body, const str& subject,
                  const str& id) {
    str out("<sns:Message>");
    add_link_element(out, "From", from);
    add_link_element(out, "To", to);
    add_link_element(out, "Type", type);
    add_link_element(out, "Body", body);
    add_link_element(out, "Subject", subject);
    add_link_element(out, "Id", id);
    out += "</sns:Message>";
    send_ctrl_soap(out);
}
