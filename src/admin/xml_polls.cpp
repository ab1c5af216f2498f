#include "admin/xml_polls.h"

#include "admin/ajax_answers.h"
#include "admin/call_state_change.h"
#include "admin/current_calls.h"
#include "admin/state_changes.h"
#include "core/xml.h"

int ajax_poll_wait_ms = 120000;

namespace {

const char* const prologue = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char* const epilogue = "</ResultSet>\r\n";

// Every domain's calls are for the administrator alone: a domain
// administrator or user who leaves out "true" still sees only the
// session's own domain.
str calls_document(const str& domain_flag, const str& domain, const str& version, int rights) {
    bool by_domain = domain_flag == "true" || rights != 0;
    str page(by_domain ? "dom_calls.htm" : "reg_calls.htm");
    str out(prologue);
    out += "<Token>";
    append_xml_escaped(out, version);
    out += "</Token>";
    out += xml_current_calls(by_domain, page, domain.to_int());
    out += epilogue;
    return out;
}

// Control bytes other than tab and line ends have no place in an XML
// document; a message carrying them would break the client's parser.
str printable(const str& text) {
    str out;
    std::string_view v = text.view();
    for (char ch : v) {
        unsigned char c = (unsigned char)ch;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out.append(&ch, 1);
    }
    return out;
}

}  // namespace

str call_list_answer(const str& domain_flag, const str& domain, const str& token, int rights) {
    str version = wait_for_call_state_change(ajax_poll_wait_ms, domain.to_int(), token);
    return calls_document(domain_flag, domain, version, rights);
}

str call_list_answer_now(const str& domain_flag, const str& domain, int rights) {
    return calls_document(domain_flag, domain, current_call_state_version(), rights);
}

str im_answer(const str& domain, int account, const str& session_id) {
    return im_result_set(wait_for_im(ajax_poll_wait_ms, domain.to_int(), account, session_id));
}

str im_result_set(const str& message) {
    str out(prologue);
    out += "<IM>";
    append_xml_escaped(out, printable(message));
    out += "</IM>";
    out += epilogue;
    return out;
}
