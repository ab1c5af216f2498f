// The SOAP API dispatcher (see soap_api.h): the envelope, the table of
// request elements, and who may send which.
#include "cti/soap_api.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "config/account_names.h"
#include "config/lookup.h"
#include "core/log.h"
#include "core/xml.h"
#include "cti/soap_database.h"
#include "core/soap_envelope.h"
#include "cti/soap_registrations.h"
#include "cti/soap_requests.h"
#include "sip/constants.h"
#include "web/http_session.h"

namespace {

// Who may send a request element. The web server admits a request with any
// session at all, so without this a user's cookie would read and write
// every table and password.
enum soap_rights : unsigned {
    administrator_only = 0,
    domain_administrator = 1,   // and the administrator
    csta_user = 2,              // the CSTA requests: administrator and users
};

typedef str (*answer_handler)(const str&);
typedef str (*session_handler)(http_session&, const str&);
typedef void (*csta_handler)(const str&, int, int&, str&, str&);

struct soap_request_kind {
    const char* element;
    const char* response;        // the response element a refusal answers
    answer_handler answer;
    session_handler with_session;
    csta_handler csta;
    soap_rights who;
    int own_domain;              // what a domain administrator must keep to (own_domain_rule)
};

// What a domain administrator's request must name: nothing; the Domain of
// a registration query; the Domain of an account or agent request (exact,
// with no "localhost" fallback); the "user@domain" of an extension request.
enum own_domain_rule : int {
    any_domain = 0,
    registrations_domain = 1,
    named_domain = 2,
    extension_domain = 3,
};

// Compared in this order, without case, against the local name.
const soap_request_kind soap_requests[] = {
    {"ReferCallRequest", "ReferCallRequestResponse", soap_api_refer_call, nullptr, nullptr, administrator_only, any_domain},
    {"DBSet", "DBSetResponse", soap_api_db_set, nullptr, nullptr, administrator_only, any_domain},
    {"DBGet", "DBGetResponse", soap_api_db_get, nullptr, nullptr, administrator_only, any_domain},
    {"GetRegistrations", "GetRegResponse", soap_api_get_registrations, nullptr, nullptr, domain_administrator, registrations_domain},
    {"DBSearch", "DBSearchResponse", soap_api_db_search, nullptr, nullptr, administrator_only, any_domain},
    {"SetExtensionParameterRequest", "SetExtensionParameterRequestResponse", soap_api_set_extension_parameter,
     nullptr, nullptr, domain_administrator, extension_domain},
    {"ResetExtensionParameterRequest", "ResetExtensionParameterRequestResponse",
     soap_api_reset_extension_parameter, nullptr, nullptr, domain_administrator, extension_domain},
    {"DBIndex", "DBIndexResponse", soap_api_db_index, nullptr, nullptr, administrator_only, any_domain},
    {"MakeCall", nullptr, nullptr, nullptr, csta_soap_make_call, csta_user, any_domain},
    {"ClearCall", nullptr, nullptr, nullptr, csta_soap_clear_call, csta_user, any_domain},
    {"DirectedPickup", nullptr, nullptr, nullptr, csta_soap_directed_pickup, csta_user, any_domain},
    {"TransferCall", nullptr, nullptr, nullptr, csta_soap_transfer_call, csta_user, any_domain},
    {"GetDoNotDisturb", nullptr, nullptr, nullptr, csta_soap_get_dnd, csta_user, any_domain},
    {"SetDoNotDisturb", nullptr, nullptr, nullptr, csta_soap_set_dnd, csta_user, any_domain},
    {"GetForwarding", nullptr, nullptr, nullptr, csta_soap_get_forwarding, csta_user, any_domain},
    {"SetForwarding", nullptr, nullptr, nullptr, csta_soap_set_forwarding, csta_user, any_domain},
    {"CreateExtension", "CreateExtensionResponse", soap_api_create_extension, nullptr, nullptr, domain_administrator,
     named_domain},
    {"DeleteExtension", "DeleteExtensionResponse", soap_api_delete_extension, nullptr, nullptr, domain_administrator,
     named_domain},
    {"CreatePaging", "CreatePagingResponse", soap_api_create_paging, nullptr, nullptr, domain_administrator, named_domain},
    {"DeletePaging", "DeletePagingResponse", soap_api_delete_paging, nullptr, nullptr, domain_administrator, named_domain},
    {"CreateDialplan", "CreateDialplanResponse", soap_api_create_dialplan, nullptr, nullptr, administrator_only,
     any_domain},
    {"DeleteDialplan", "DeleteDialplanResponse", soap_api_delete_dialplan, nullptr, nullptr, administrator_only,
     any_domain},
    {"CreateTrunk", "CreateTrunkResponse", soap_api_create_trunk, nullptr, nullptr, administrator_only, any_domain},
    {"DeleteTrunk", "DeleteTrunkResponse", nullptr, soap_api_delete_trunk, nullptr, administrator_only, any_domain},
    {"AddCredit", "AddCreditResponse", soap_api_add_credit, nullptr, nullptr, administrator_only, any_domain},
    {"AgentLogin", "AgentLoginResponse", soap_api_agent_login, nullptr, nullptr, domain_administrator, named_domain},
    {"AgentLogout", "AgentLogoutResponse", soap_api_agent_logout, nullptr, nullptr, domain_administrator, named_domain},
    {"CountRegistrations", "CountRegistrationsResponse", soap_api_count_registrations, nullptr, nullptr,
     domain_administrator, registrations_domain},
    {"CreateDomain", "CreateDomainResponse", soap_api_create_domain, nullptr, nullptr, administrator_only, any_domain},
};

// A domain administrator asks about registrations of the own domain only:
// the Domain child must resolve to it (no Domain would mean the whole
// system).
bool own_domain(const http_session& session, const str& content) {
    str domain_name;
    for_each_soap_child(content, [&](const str& name, const xml_node& node) {
        if (name == "domain") domain_name = node.value();
    });
    int own = session.get_variable(str("domain")).to_int();
    return !domain_name.empty() && own != 0 && find_domain(domain_name) == own;
}

// Columns that would move an account out of the domain, change its kind
// or its record, or give it money: the administrator's alone.
bool administrator_column(const str& name) {
    static const char* const columns[] = {"domain", "type", "id", "alias", "credit", "add-credit"};
    for (const char* c : columns)
        if (name.equals_nocase(c)) return true;
    return false;
}

// A domain administrator's account request: every Domain (or every
// Extension's domain part) names the own domain exactly, whichever of
// several the handler reads, and no element or parameter names a column of
// administrator_column.
bool within_own_domain(const http_session& session, const soap_request_kind& k, const str& content) {
    int own = session.get_variable(str("domain")).to_int();
    if (own == 0) return false;
    bool named = false, fine = true;
    for_each_soap_child(content, [&](const str& name, const xml_node& node) {
        if (k.own_domain == named_domain && name == "domain") {
            named = true;
            if (find_domain_by_alias_name(node.value()) != own) fine = false;
        } else if (k.own_domain == extension_domain && name == "extension") {
            named = true;
            if (find_domain_by_alias_name(node.value().word(1, '@')) != own) fine = false;
        } else if (k.own_domain == extension_domain && name == "parameter") {
            if (administrator_column(node.value())) fine = false;
        } else if (administrator_column(name)) {
            fine = false;
        }
    });
    return named && fine;
}

bool permitted(const http_session& session, const soap_request_kind& k, const str& content) {
    if (session.rights == 0) return true;
    if (session.rights == 1 && k.who == domain_administrator) {
        if (k.own_domain == registrations_domain) return own_domain(session, content);
        if (k.own_domain == named_domain || k.own_domain == extension_domain)
            return within_own_domain(session, k, content);
        return true;
    }
    // A console login (rights 3) is a user's login too: its call control
    // from the console is the user's own, under the same rule.
    if ((session.rights == 2 || session.rights == 3) && k.who == csta_user) return true;
    return false;
}

void refuse(const soap_request_kind& k, int& status, str& reason, str& answer) {
    if (log_enabled(LOG_SOAP, 2))
        write_log(LOG_SOAP, 2, str::format("SOAP: Permission denied for %s", k.element), str::null);
    if (k.csta) {
        status = 500;
        reason = str("privilegeViolationOnSpecifiedDevice");
        answer = str(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" "
            "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>"
            "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA "
            "Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode "
            "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>"
            "privilegeViolationOnSpecifiedDevice</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail>"
            "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
        return;
    }
    answer = soap_envelope(str::format("<sns:%s></sns:%s>", k.response, k.response));
    status = 200;
    reason = c_ok;
}

void dispatch_element(http_session& session, const str& name, const xml_node& node, int& status, str& reason,
                      str& answer) {
    for (const soap_request_kind& k : soap_requests) {
        if (!name.equals_nocase(k.element)) continue;
        str content = node.raw_content();
        if (!permitted(session, k, content)) {
            refuse(k, status, reason, answer);
        } else if (k.csta) {
            // A user's session acts on its own account only; without this a
            // user could make another user's phone answer itself.
            int only = session.rights == 2 || session.rights == 3 ? session.get_variable(str("id")).to_int()
                                                                  : csta_soap_any_account;
            k.csta(content, only, status, reason, answer);
        } else {
            answer = k.answer ? k.answer(content) : k.with_session(session, content);
            status = 200;
            reason = c_ok;
        }
        return;
    }
    // Any other element is skipped without a trace.
}

bool name_holds_secret(const str& name) {
    str lower = strip_name_prefix(name).to_lower();
    return lower.find("pass") >= 0 || lower.find("pin") >= 0;
}

}  // namespace

void soap_api_handle_request(http_session& session, const str& body, int& status, str& reason, str& answer) {
    if (log_enabled(LOG_SOAP, 5))
        write_log(LOG_SOAP, 5, str("Receive SOAP request via HTTP interface"), mask_soap_secrets(body));
    xml_node root = xml_node::parse(body, true);
    str root_name = strip_name_prefix(root.name());
    if (!root_name.equals_nocase("envelope")) {
        status = 500;
        reason = c_not_supported;
        if (log_enabled(LOG_SOAP, 5))
            write_log(LOG_SOAP, 5, str::format("SOAP: Unrecognized type %s, expect envelope", root_name), str::null);
        return;
    }
    for_each_soap_child(root.raw_content(), [&](const str& part, const xml_node& node) {
        if (part == "body") {
            for_each_soap_child(node.raw_content(), [&](const str& name, const xml_node& request) {
                dispatch_element(session, name, request, status, reason, answer);
            });
        } else if (part == "header") {
            // The invoke id is recognised but changes nothing of the answer.
            str invoke_id;
            for_each_soap_child(node.raw_content(), [&](const str& name, const xml_node& child) {
                if (name == "invokeid") invoke_id = child.value();
            });
        }
    });
}

str mask_soap_secrets(const str& body) {
    // One pass over the tags: the text after the start tag of a secret
    // element, up to the next end tag, is replaced; a Column's Value is remembered and replaced when
    // the Column's Name (before or after it) turns out to be a secret.
    struct range {
        int from, to;
    };
    std::vector<range> masked;
    int n = body.length();
    std::string_view v = body.view();
    bool in_column = false;
    bool column_secret = false;
    std::vector<range> column_values;
    // The next end tag and CDATA section at or after a position, each found
    // once and reused while it lies ahead: a body of many elements or of
    // many unclosed ones is read in one pass, not once per element.
    struct next_find {
        std::string_view needle;
        size_t at = 0;
        bool known = false;
        size_t from(std::string_view text, size_t pos) {
            if (!known || (at != std::string_view::npos && at < pos)) {
                at = text.find(needle, pos);
                known = true;
            }
            return at;
        }
    };
    next_find next_end_tag{"</"}, next_cdata{"<![CDATA["};
    int i = 0;
    while (i < n) {
        size_t lt = v.find('<', i);
        if (lt == std::string_view::npos) break;
        // Markup inside a CDATA section or a comment is text, not tags.
        if (v.substr(lt, 9) == "<![CDATA[" || v.substr(lt, 4) == "<!--") {
            size_t close = v.find(v[lt + 2] == '[' ? "]]>" : "-->", lt + 4);
            if (close == std::string_view::npos) break;
            i = (int)close + 3;
            continue;
        }
        size_t gt = v.find('>', lt);
        if (gt == std::string_view::npos) break;
        std::string_view tag = v.substr(lt + 1, gt - lt - 1);
        i = (int)gt + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        bool closing = tag[0] == '/';
        bool empty_element = tag.back() == '/';
        size_t name_start = closing ? 1 : 0;
        size_t name_end = tag.find_first_of(" \t\r\n/", name_start);
        if (name_end == std::string_view::npos) name_end = tag.size();
        str name = strip_name_prefix(str::from(tag.substr(name_start, name_end - name_start))).to_lower();
        if (name == "column") {
            if (closing) {
                if (column_secret) masked.insert(masked.end(), column_values.begin(), column_values.end());
                in_column = false;
            } else if (!empty_element) {
                in_column = true;
                column_secret = false;
                column_values.clear();
            }
            continue;
        }
        if (closing || empty_element) continue;
        // Up to the next end tag outside a CDATA section, so that a CDATA
        // section or a comment inside the element is hidden with the rest
        // of its value.
        bool secret = name_holds_secret(name);
        if (!secret && !(in_column && (name == "value" || name == "name"))) continue;
        size_t pos = i, text_end = n;
        for (;;) {
            size_t end_tag = next_end_tag.from(v, pos);
            size_t cdata = next_cdata.from(v, pos);
            if (cdata != std::string_view::npos && (end_tag == std::string_view::npos || cdata < end_tag)) {
                size_t close = v.find("]]>", cdata);
                pos = close == std::string_view::npos ? n : close + 3;
                continue;
            }
            text_end = end_tag == std::string_view::npos ? n : end_tag;
            break;
        }
        range text{i, (int)text_end};
        if (secret) {
            masked.push_back(text);
        } else if (in_column && name == "value") {
            column_values.push_back(text);
        } else if (in_column && name == "name") {
            if (name_holds_secret(str::from(v.substr(text.from, text.to - text.from)))) column_secret = true;
        }
    }
    // A Column never closed still hides a secret Value.
    if (in_column && column_secret) masked.insert(masked.end(), column_values.begin(), column_values.end());
    if (masked.empty()) return body;
    std::sort(masked.begin(), masked.end(), [](const range& a, const range& b) { return a.from < b.from; });
    str out;
    int at = 0;
    for (const range& m : masked) {
        if (m.from < at) continue;
        out += body.substr(at, m.from - at);
        out += "****";
        at = m.to;
    }
    out += body.substr(at);
    return out;
}
