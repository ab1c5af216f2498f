#include "link/register_events.h"

#include "config/lookup.h"
#include "config/registrations.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"

void ctrl_get_register_policy(const str& call_id, const str& transport, const str& from, const str& to) {
    str m("<sns:GetRegisterPolicy>");
    add_link_element(m, "Call-ID", call_id);
    add_link_element(m, "From", from);
    add_link_element(m, "To", to);
    add_link_element(m, "Transport", transport);
    m += "</sns:GetRegisterPolicy>";
    send_ctrl_soap(m);
}

void ctrl_register_request(const str& transport, const str& from, const str& to, const str& call_id, unsigned cseq,
                           const str& expires, const str& contact, const str& event, const str& parameters,
                           const str& instance, const str& www, const str& user_agent, const str& supported,
                           const str& proxy_require, const str& body) {
    str m("<sns:RegisterRequest>");
    add_link_element(m, "Transport", transport);
    add_link_element(m, "Event", event);
    add_link_element(m, "From", from);
    add_link_element(m, "To", to);
    add_link_element(m, "Call-ID", call_id);
    add_link_element_if_set(m, "Parameters", parameters);
    m += str::format("<CSeq>%u</CSeq>", cseq);
    add_link_element(m, "Expires", expires);
    add_link_element(m, "Contact", contact);
    add_link_element_if_set(m, "Instance", instance);
    add_link_element_if_set(m, "WWW", www);
    add_link_element_if_set(m, "UserAgent", user_agent);
    add_link_element_if_set(m, "Supported", supported);
    add_link_element_if_set(m, "ProxyRequire", proxy_require);
    // The body element carries the envelope's prefix; the reader strips it.
    add_link_element_if_set(m, "env:Body", body);
    m += "</sns:RegisterRequest>";
    send_ctrl_soap(m);
}

void ctrl_rru(const str& call_id, unsigned cseq, const str& expires, const str& body) {
    str m("<sns:RRU>");
    add_link_element(m, "Call-ID", call_id);
    m += str::format("<CSeq>%u</CSeq>", fmt_uint_arg(cseq));
    add_link_element(m, "Expires", expires);
    add_link_element_if_set(m, "Body", body);
    m += "</sns:RRU>";
    send_ctrl_soap(m);
}

void ctrl_register_expires(const str& call_id) {
    str m("<sns:RegisterExpires>");
    add_link_element(m, "Call-ID", call_id);
    m += "</sns:RegisterExpires>";
    send_ctrl_soap_lazy(m);
}

void ctrl_request_password(const str& index, const str& user, const str& domain) {
    str m("<sns:RequestPassword>");
    add_link_element(m, "Index", index);
    add_link_element(m, "User", user);
    add_link_element(m, "Domain", domain);
    m += "</sns:RequestPassword>";
    send_ctrl_soap(m);
}

void ctrl_challenge_response(const str& method, const str& uri, const str& from, const std::vector<str>& contacts) {
    str m("<sns:ChallengeResponse>");
    add_link_element(m, "From", from);
    add_link_element(m, "Method", method);
    add_link_element(m, "URI", uri);
    for (const str& contact : contacts) add_link_element(m, "Contact", contact);
    m += "</sns:ChallengeResponse>";
    send_ctrl_soap(m);
}

void soap_get_register_policy(const str& content) {
    str call_id, from, to, transport;
    read_link_values(content, {{"Call-ID", &call_id}, {"From", &from}, {"To", &to}, {"Transport", &transport}});
    answer_register_policy(call_id, transport, from, to);
}

void soap_register_request(const str& content) {
    register_request r;
    str cseq;
    read_link_values(content, {{"From", &r.from},
                               {"To", &r.to},
                               {"Call-ID", &r.call_id},
                               {"Transport", &r.transport},
                               {"Expires", &r.expires},
                               {"CSeq", &cseq},
                               {"Contact", &r.contact},
                               {"Event", &r.event},
                               {"Instance", &r.instance},
                               {"WWW", &r.www},
                               {"UserAgent", &r.user_agent},
                               {"Supported", &r.supported},
                               {"ProxyRequire", &r.proxy_require},
                               {"Body", &r.body}});
    r.cseq = cseq.to_uint();
    handle_register_request(r);
}

void soap_rru(const str& content) {
    str call_id, expires, cseq, body;
    read_link_values(content, {{"Call-ID", &call_id}, {"Expires", &expires}, {"CSeq", &cseq}, {"Body", &body}});
    refresh_registration(call_id, cseq.to_uint(), expires, body);
}

void soap_register_expires(const str& content) {
    str call_id;
    read_link_values(content, {{"Call-ID", &call_id}});
    expire_registration(call_id);
}

void soap_request_password(const str& content) {
    str index, user, domain_name;
    read_link_values(content, {{"Index", &index}, {"User", &user}, {"Domain", &domain_name}});
    str username, password;
    int domain = find_domain(domain_name);
    int account = domain ? find_user(domain, user, false) : 0;
    if (account) {
        username = user;
        password = get_extension_setting(account, str("password"));
    }
    srv_send_password(index, username, password);
}
