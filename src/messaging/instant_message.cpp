// Instant messages from the exchange (see instant_message.h).
#include "messaging/instant_message.h"

#include "config/identity.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/random.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

str instant_message_command(const std::vector<str>& targets, const str& call_id, const str& from, const str& to,
                            const str& type, const str& body, const str& subject) {
    str out("<sns:SendMessage>");
    for (const str& id : targets) add_link_element(out, "ID", id);
    add_link_element(out, "CallID", call_id);
    add_link_element(out, "From", from);
    add_link_element(out, "To", to);
    add_link_element(out, "Method", str("MESSAGE"));
    add_link_element(out, "Type", type);
    add_link_element(out, "Body", body);
    if (!subject.empty()) {
        out += "<OtherHeader name=\"Subject\">";
        out += xml_escape(subject);
        out += "</OtherHeader>";
    }
    out += "</sns:SendMessage>";
    return out;
}

int send_pbx_instant_message(int from_account, int to_account, const str& type, const str& body,
                             const str& subject) {
    std::vector<int> rows = get_user_registrations(to_account, str());
    std::vector<str> targets;
    targets.reserve(rows.size());
    const str callid("callid");
    for (int row : rows) targets.push_back(registrations.get(row, callid));
    send_srv_soap(instant_message_command(targets, random_string(8) + "@pbx", get_user_name_addr(from_account, str()),
                                          get_user_name_addr(to_account, str()), type, body, subject));
    return (int)targets.size();
}
