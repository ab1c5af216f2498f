// Stand-in for the SOAP requests of the administration, agent, credit, call-referral and CSTA-in-SOAP work: each writes its call down and answers its empty response element.
#include "cti/soap_envelope.h"
#include "cti/soap_requests.h"
#include "web/http_session.h"

std::vector<str> soap_api_requests;

namespace {

void note(const char* handler, const str& content) {
    if (soap_api_requests.size() >= 1024)
        soap_api_requests.erase(soap_api_requests.begin(), soap_api_requests.begin() + 512);
    soap_api_requests.push_back(str(handler) + str(" ") + content);
}

str empty_answer(const char* element) {
    return soap_envelope(str::format("<sns:%sResponse></sns:%sResponse>", element, element));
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

#define TV_ANSWER_STANDIN(fn, element) \
    str fn(const str& content) {       \
        note(#fn, content);            \
        return empty_answer(element);  \
    }
#define TV_CSTA_STANDIN(fn, element)                                            \
    void fn(const str& content, int& status, str& reason, str& answer) {        \
        note(#fn, content);                                                     \
        csta_answer(element, status, reason, answer);                           \
    }

TV_ANSWER_STANDIN(soap_api_refer_call, "ReferCallRequest")
TV_ANSWER_STANDIN(soap_api_set_extension_parameter, "SetExtensionParameterRequest")
TV_ANSWER_STANDIN(soap_api_reset_extension_parameter, "ResetExtensionParameterRequest")
TV_ANSWER_STANDIN(soap_api_create_extension, "CreateExtension")
TV_ANSWER_STANDIN(soap_api_delete_extension, "DeleteExtension")
TV_ANSWER_STANDIN(soap_api_create_paging, "CreatePaging")
TV_ANSWER_STANDIN(soap_api_delete_paging, "DeletePaging")
TV_ANSWER_STANDIN(soap_api_create_dialplan, "CreateDialplan")
TV_ANSWER_STANDIN(soap_api_delete_dialplan, "DeleteDialplan")
TV_ANSWER_STANDIN(soap_api_create_trunk, "CreateTrunk")
TV_ANSWER_STANDIN(soap_api_add_credit, "AddCredit")
TV_ANSWER_STANDIN(soap_api_agent_login, "AgentLogin")
TV_ANSWER_STANDIN(soap_api_agent_logout, "AgentLogout")
TV_ANSWER_STANDIN(soap_api_create_domain, "CreateDomain")

str soap_api_delete_trunk(http_session& session, const str& content) {
    note("soap_api_delete_trunk", str::format("%d ", session.rights) + content);
    return empty_answer("DeleteTrunk");
}

TV_CSTA_STANDIN(csta_soap_make_call, "MakeCall")
TV_CSTA_STANDIN(csta_soap_clear_call, "ClearCall")
TV_CSTA_STANDIN(csta_soap_directed_pickup, "DirectedPickup")
TV_CSTA_STANDIN(csta_soap_transfer_call, "TransferCall")
TV_CSTA_STANDIN(csta_soap_get_dnd, "GetDoNotDisturb")
TV_CSTA_STANDIN(csta_soap_set_dnd, "SetDoNotDisturb")
TV_CSTA_STANDIN(csta_soap_get_forwarding, "GetForwarding")
TV_CSTA_STANDIN(csta_soap_set_forwarding, "SetForwarding")
