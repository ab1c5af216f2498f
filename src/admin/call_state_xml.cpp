// Stand-in for the web clients' call element until the XML interface is built: the least the posts need.
#include "admin/call_state_xml.h"

#include "config/table.h"
#include "core/xml.h"

str call_state_xml(int account, int cobj, int leg, bool inbound) {
    return str::format("<Call><Account>%d</Account><CallObject>%d</CallObject><Leg>%d</Leg><Inbound>%s</Inbound>"
                       "<State>%s</State></Call>",
                       account, cobj, leg, inbound ? str("true") : str("false"),
                       xml_escape(legs.get(leg, str("state"))));
}
