// Stand-in for the SOAP administration and call-control interface: writes down the session's rights and the body, answers a fixed envelope.
#include "cti/soap_api.h"

#include "core/log.h"
#include "web/http_session.h"

std::vector<str> soap_api_requests;

void soap_api_handle_request(http_session& session, const str& body, int& status, str& reason, str& answer) {
    if (soap_api_requests.size() >= 1024) soap_api_requests.erase(soap_api_requests.begin(), soap_api_requests.begin() + 512);
    soap_api_requests.push_back(str::format("soap_api_handle_request %d ", session.rights) + body);
    if (log_enabled(LOG_SOAP, 9))
        write_log(LOG_SOAP, 9, str::format("SOAP API: request with rights %d", session.rights), str::null);
    (void)status;
    (void)reason;
    answer = str::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><Received rights=\"%d\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
        session.rights);
}
