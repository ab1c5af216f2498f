#include "link/register_commands.h"

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "sipserver/publishers.h"
#include "sipserver/registrar.h"

void srv_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm,
                             const str& username, const str& password, const str& challenge_refresh) {
    str m("<sns:SetRegisterPolicy>");
    add_link_element(m, "CallID", call_id);
    add_link_element(m, "Found", found ? str::t : str::f);
    if (found) {
        add_link_element(m, "Trusted", trusted);
        add_link_element(m, "Realm", realm);
        add_link_element(m, "Username", username);
        add_link_element(m, "Password", password);
        if (!challenge_refresh.empty()) add_link_element(m, "ChallengeRefresh", challenge_refresh);
    }
    m += "</sns:SetRegisterPolicy>";
    send_srv_policy_soap(m);
}

void srv_register_response(const str& call_id, unsigned cseq, int code, const str& reason, int expires) {
    str m("<sns:RegisterResponse>");
    add_link_element(m, "CallID", call_id);
    m += str::format("<CSeq>%u</CSeq><Code>%d</Code>", cseq, code);
    add_link_element(m, "Explanation", reason);
    m += str::format("<Expires>%d</Expires></sns:RegisterResponse>", expires);
    send_srv_soap(m);
}

void srv_set_password(const str& id, const str& password) {
    str m("<sns:SetPassword>");
    add_link_element(m, "ID", id);
    add_link_element(m, "Password", password);
    m += "</sns:SetPassword>";
    send_srv_soap(m);
}

void srv_send_password(const str& index, const str& user, const str& password) {
    str m("<sns:SendPassword>");
    add_link_element(m, "Index", index);
    if (!user.empty()) add_link_element(m, "Username", user);
    if (!password.empty()) add_link_element(m, "Password", password);
    m += "</sns:SendPassword>";
    send_srv_soap(m);
}

void soap_set_register_policy(const str& content) {
    str call_id, found, trusted, realm, user, password, challenge_refresh;
    read_link_values(content, {{"CallID", &call_id},
                               {"Found", &found},
                               {"Trusted", &trusted},
                               {"Realm", &realm},
                               {"Username", &user},
                               {"Password", &password},
                               {"ChallengeRefresh", &challenge_refresh}});
    // Found counts only written exactly so; ChallengeRefresh in any case.
    apply_register_policy(call_id, found == "true", trusted, realm, user, password,
                          challenge_refresh.equals_nocase("true"));
}

void soap_register_response(const str& content) {
    str call_id, cseq, code("200"), explanation, expires;
    read_link_values(content, {{"CallID", &call_id},
                               {"CSeq", &cseq},
                               {"Code", &code},
                               {"Explanation", &explanation},
                               {"Expires", &expires}});
    auto record = reg_ins.find(call_id);
    if (record == reg_ins.end()) {
        if (log_enabled(LOG_SOAP, 7))
            write_log(LOG_SOAP, 7, str::format("RegisterResponse: Can't find Call-ID %s", call_id), str::null);
        return;
    }
    record->second.register_response(cseq.to_uint(), code.to_int(), explanation, expires.to_int());
}

void soap_set_password(const str& content) {
    str id, password;
    read_link_values(content, {{"ID", &id}, {"Password", &password}});
    set_registration_password(id, password);
}

void soap_send_password(const str& content) {
    str index, user, password;
    read_link_values(content, {{"Index", &index}, {"Username", &user}, {"Password", &password}});
    complete_publish_with_password(index, user, password);
}
