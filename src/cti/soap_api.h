// The SOAP administration and call-control interface: one SOAP request,
// handled with the rights of a web session.
//
// Locking: called on the web connection's thread with main_mutex held.
#pragma once

#include <vector>

#include "core/str.h"

class http_session;

// Handles one SOAP request body with the session's rights; status comes in
// as 200 and reason and answer empty, and they carry the answer back.
void soap_api_handle_request(http_session& session, const str& body, int& status, str& reason, str& answer);

// The requests taken so far, oldest first (at most the newest 1024):
// "soap_api_handle_request <rights> <body>".
extern std::vector<str> soap_api_requests;
