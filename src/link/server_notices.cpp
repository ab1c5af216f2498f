#include "link/server_notices.h"

#include "core/text.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "security/x509.h"

void ctrl_black_list_adr(const str& address, bool blocked, const str& reason) {
    str body("<sns:BlackListAdr><Adr>");
    body += xml_escape(address);
    body += blocked ? str("</Adr><State>true</State>") : str("</Adr><State>false</State>");
    if (!reason.empty()) {
        body += "<Reason>";
        body += xml_escape(reason);
        body += "</Reason>";
    }
    body += "</sns:BlackListAdr>";
    send_ctrl_soap(body);
}

void ctrl_report_rejected_certificate(const str& subject, const str& type, const certificate& cert) {
    str body("<sns:ReportRejectedCertificate><Subject>");
    body += xml_escape(subject);
    body += "</Subject><Type>";
    body += xml_escape(type);
    body += "</Type><Certificate>---BEGIN CERTIFICATE---\r\n";
    // 18 Base64 groups make a line of 72 characters.
    body += base64_encode(cert.first_certificate(), 18);
    body += "\r\n---END CERTIFICATE---\r\n</Certificate></sns:ReportRejectedCertificate>";
    send_ctrl_soap(body);
}

void ctrl_update_cid(const str& old_id, const str& new_id) {
    // The old CallID is whatever the call-control half chose; escaped, so
    // no text of it can end the element early.
    str body("<sns:UpdateCID>");
    add_link_element(body, "Old", old_id);
    add_link_element(body, "New", new_id);
    body += "</sns:UpdateCID>";
    send_ctrl_soap(body);
}
