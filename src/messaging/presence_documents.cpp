#include "messaging/presence_documents.h"

#include <map>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/xml.h"
#include "messaging/account_events.h"
#include "messaging/dialog_documents.h"
#include "messaging/event_delivery.h"

str presence_note(int account, const std::vector<dialog_record>& records) {
    int domain = get_user_domain(account);
    str note;
    // An address that cannot be formatted (a record without a call yet)
    // contributes empty text.
    auto shown = [domain](const str& uri) { return uri.empty() ? str() : format_address_display(uri, domain, str()); };
    for (const dialog_record& r : records) {
        note += " ";
        note += shown(r.from_uri);
        note += "/";
        note += shown(r.to_uri);
    }
    // Do-not-disturb as it applies to a caller that is no account.
    if (is_extension(account) && get_extension_setting(account, str("dnd")) == "true") note += " (DND)";
    return note.trim(str::lws);
}

str presence_document(int account, const std::vector<dialog_record>& records) {
    return str::format(
        "<?xml version='1.0' encoding='UTF-8'?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
        "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' "
        "xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' entity='%s'><tuple id='%d'><status><basic>open</basic>"
        "</status></tuple><dm:person id='%d'><rpid:activities><rpid:unknown/></rpid:activities><dm:note>%s"
        "</dm:note></dm:person></presence>",
        xml_escape(get_user_uri(account, 0)), account, account, xml_escape(presence_note(account, records)));
}

// The first NOTIFY of a presence list: the RLMI list of the watched
// extensions; their presence follows in later NOTIFYs through regidx.
void answer_presence_list_subscribe(int subscriber, int registration) {
    note_messaging_request(str::format("answer_presence_list_subscribe %d %d", subscriber, registration));
    drop_watch_index(registration);
    if (!registrations.has_row(registration)) return;
    std::map<str, int> members;
    collect_watched_extensions(get_user_domain(subscriber), subscriber, str("presence"), members);
    str uri = xml_escape(get_user_uri(subscriber, 0));
    str body = str::format(
        "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <%s>\r\nContent-Type: "
        "application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n",
        get_user_uri(subscriber, 0));
    str list = str::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"%s\" "
        "version=\"1\" fullState=\"true\">",
        uri);
    str reg = str::format("%d", registration);
    for (const auto& [name, x] : members) {
        add_watch_index(x, reg, str("presence"));
        list += str::format("<resource uri=\"%s\"><name>%s</name></resource>", xml_escape(get_user_uri(x, 0)),
                            xml_escape(get_account_display_name(x)));
    }
    list += "</list>";
    body += list;
    body += "\r\n--break--\r\n";
    // The content type goes into a SIP header: no line end may reach it.
    str start = get_user_uri(subscriber, 0);
    str type = str::format(
        "multipart/related;type=\"application/rlmi+xml\"; start=\"<%s>\"; boundary=\"break\"", start);
    send_user_notify(subscriber, registration, str("presence"), type, body);
}
