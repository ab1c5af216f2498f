// The SOAP administration and call-control interface: one SOAP request,
// handled with the rights of a web session.
//
// Locking: called on the web connection's thread with main_mutex held.
#pragma once

#include "core/str.h"

class http_session;

// Handles one SOAP request body with the session's rights; status comes in
// as 200 and reason and answer empty, and they carry the answer back.
// Every request element of the body runs in turn; the triple left by the
// last one handled is the answer. A body whose first element is not an
// envelope gives 500 "Not Implemented" and no answer text.
//
// Rights: 0 may send every request; 1 the account, paging, agent,
// extension-parameter and registration requests (registrations only of the
// session's own domain); 2 the CSTA requests; any other rights nothing. A
// refused element answers its empty response element (the CSTA ones a
// fault) and logs "SOAP: Permission denied for %s".
void soap_api_handle_request(http_session& session, const str& body, int& status, str& reason, str& answer);

// The request body as the log shows it: the values of elements whose name
// holds "pass" or "pin" (any case), and the Value of a Column whose Name
// holds them, are replaced by "****". Everything else is unchanged.
str mask_soap_secrets(const str& body);
