#include "link/register_commands.h"

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"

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
