// Stand-in for the CSTA requests carried in SOAP: each writes its call down and answers its empty response element.
#include "cti/soap_requests.h"

std::vector<str> soap_api_requests;

namespace {

void note(const char* handler, const str& content) {
    if (soap_api_requests.size() >= 1024)
        soap_api_requests.erase(soap_api_requests.begin(), soap_api_requests.begin() + 512);
    soap_api_requests.push_back(str(handler) + str(" ") + content);
}

void csta_answer(const char* element, int& status, str& reason, str& answer) {
    status = 200;
    reason = str("Ok");
    answer = str::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" "
        "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>"
        "<csta:%sResponse></csta:%sResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
        element, element);
}

}  // namespace

#define TV_CSTA_STANDIN(fn, element)                                            \
    void fn(const str& content, int& status, str& reason, str& answer) {        \
        note(#fn, content);                                                     \
        csta_answer(element, status, reason, answer);                           \
    }

TV_CSTA_STANDIN(csta_soap_make_call, "MakeCall")
TV_CSTA_STANDIN(csta_soap_clear_call, "ClearCall")
TV_CSTA_STANDIN(csta_soap_directed_pickup, "DirectedPickup")
TV_CSTA_STANDIN(csta_soap_transfer_call, "TransferCall")
TV_CSTA_STANDIN(csta_soap_get_dnd, "GetDoNotDisturb")
TV_CSTA_STANDIN(csta_soap_set_dnd, "SetDoNotDisturb")
TV_CSTA_STANDIN(csta_soap_get_forwarding, "GetForwarding")
TV_CSTA_STANDIN(csta_soap_set_forwarding, "SetForwarding")
