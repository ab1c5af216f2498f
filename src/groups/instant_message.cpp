// Stand-in until group messaging is built: only the direct message to the receiver's registrations.
#include "groups/instant_message.h"

#include "config/identity.h"
#include "config/table.h"
#include "core/random.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"

void send_pbx_instant_message(int from_account, int to_account, const str& type, const str& body,
                              const str& subject) {
    str out("<sns:SendMessage>");
    // Only registration rows with an empty event column are selected, so rows that carry an event
    // name get no ID.
    std::vector<int32_t> rows =
        registrations.select2(str("tuser"), str(to_account, 0), str("event"), str(), 1000000, 0, false);
    // Each registration adds its own ID element. With no rows the loop adds nothing, and the
    // message is still sent, without an ID.
    for (int row : rows) add_link_element(out, "ID", registrations.get(row, str("callid")));
    add_link_element(out, "CallID", random_string(8) + "@pbx");
    add_link_element(out, "From", str("<") + get_user_uri(from_account, 0) + ">");
    add_link_element(out, "To", str("<") + get_user_uri(to_account, 0) + ">");
    add_link_element(out, "Method", str("MESSAGE"));
    add_link_element(out, "Type", type);
    add_link_element(out, "Body", body);
    // The subject element carries an attribute, so it is written by hand and its text escaped
    // here; a raw "<" or "&" would break the XML.
    if (!subject.empty()) {
        out += "<OtherHeader name=\"Subject\">";
        out += xml_escape(subject);
        out += "</OtherHeader>";
    }
    out += "</sns:SendMessage>";
    send_srv_soap(out);
}
