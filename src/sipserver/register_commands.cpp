#include "sipserver/register_commands.h"

#include "core/log.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/register_commands.h"
#include "sipserver/publishers.h"
#include "sipserver/registrar.h"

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
