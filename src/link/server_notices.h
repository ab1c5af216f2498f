// Notices of the SIP/media half that the call-control half owns the
// consequences of. Each writer builds one message element and posts it with
// send_ctrl_soap; any thread of the SIP/media half (and the web connection
// threads, for BlackListAdr) may call them.
#pragma once

#include "core/str.h"

// BlackListAdr: Adr (address text, IPv6 in square brackets), State ("true":
// just blocked, "false": a success cleared its failures) and Reason, left
// out when empty. Adr and Reason are XML-escaped.
void ctrl_black_list_adr(const str& address, bool blocked, const str& reason);

class certificate;
// ReportRejectedCertificate: Subject, Type ("rc": a client's certificate
// was rejected, "rs": a server's) and Certificate, the first certificate of
// the chain between "---BEGIN CERTIFICATE---" and "---END CERTIFICATE---"
// lines (Base64 in lines of 72 characters, CR LF line ends). The subject and
// type come from the remote peer's certificate and are XML-escaped.
void ctrl_report_rejected_certificate(const str& subject, const str& type, const certificate& cert);

// UpdateCID: Old (the CallID of a StartDialog) and New (the number of the
// leg taken for it, in decimal). Both are XML-escaped like every value.
void ctrl_update_cid(const str& old_id, const str& new_id);
