/*
 * Builds the dialog-info XML that tells subscribers about calls, and answers a subscription to a
 * whole buddy list. A dialog_record becomes a dialog element through dialog_record_xml, and
 * dialog_info_document wraps such elements into a complete document. For a list, the subscriber's
 * patterns select the extensions, each is entered in regidx against the registration, and one
 * multipart NOTIFY carries a part for each. The version counter lives in the registration's dv
 * column.
 */
#include "core/text.h"
#include "messaging/dialog_documents.h"

#include <climits>
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/registrations.h"
#include "config/table.h"
#include "core/xml.h"
#include "messaging/account_events.h"
#include "messaging/event_delivery.h"
#include "sip/address.h"

// The entity is escaped here but the body goes in as it is, so it must already be well-formed XML.
str dialog_info_document(int version, const str& entity, const str& body) {
    str out("<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"");
    out += decimal(version);
    out += "\" state=\"full\" entity=\"";
    out += xml_escape(entity);
    out += "\">";
    out += body;
    out += "</dialog-info>\r\n";
    return out;
}

str dialog_identity_xml(const str& uri_text, const str& display, bool on_hold) {
    sip_address a(uri_text);
    // Parsing and printing reduces the address to its URI; it is escaped once because the same
    // text serves as element content and attribute value.
    str u = xml_escape(a.uri().print());
    str out("<identity display=\"");
    out += xml_escape(display);
    out += "\">";
    out += u;
    out += "</identity><target uri=\"";
    out += u;
    // A held side is marked by sip.rendering "no" inside its target; the dialog itself stays
    // "confirmed".
    out += on_hold ? "\"><param pname=\"sip.rendering\" pval=\"no\"/></target>" : "\"/>";
    return out;
}

str dialog_element_xml(const dialog_record& r, bool on_hold) {
    str out("<dialog id=\"dummy\"");
    if (!r.id.empty()) {
        out += " call-id=";
        out += xml_quote_attribute(r.id);
    }
    if (!r.direction.empty()) {
        out += " direction=";
        out += xml_quote_attribute(r.direction);
    }
    out += "><state>confirmed</state>";
    str from, to;
    if (!r.from_uri.empty()) from = dialog_identity_xml(r.from_uri, r.from_display, on_hold);
    if (!r.to_uri.empty()) to = dialog_identity_xml(r.to_uri, r.to_display, on_hold);
    auto side = [&out](const char* name, const str& identity) {
        if (identity.empty()) return;
        out += str::format("<%S>", name);
        out += identity;
        out += str::format("</%S>", name);
    };
    // The local side is the watched party: for a "recipient" the caller in from is remote,
    // otherwise from is local.
    if (r.direction == "recipient") {
        side("remote", from);
        side("local", to);
    } else {
        side("local", from);
        side("remote", to);
    }
    out += "</dialog>";
    return out;
}

str dialog_record_xml(const dialog_record& r) {
    if (r.state == "on") return dialog_element_xml(r, false);
    if (r.state == "hold") return dialog_element_xml(r, true);
    // Other states give an empty string, so a document built around it lists no dialog.
    if (r.state != "pickup") return str();
    // xml_quote_attribute supplies its own quotes, while xml_escape does not; the format below
    // therefore quotes only the escaped values.
    str id = xml_quote_attribute(r.id);
    str from = xml_escape(r.from_uri), to = xml_escape(r.to_uri);
    return str::format(
        "<dialog id=%s call-id=%s direction=\"recipient\"><state>early</state><remote><identity "
        "display=\"%s\">%s</identity><target uri=\"%s\"/></remote><local><identity "
        "display=\"%s\">%s</identity><target uri=\"%s\"/></local></dialog>\r\n",
        id, id, xml_escape(r.from_display), from, from, xml_escape(r.to_display), to, to);
}

// Without patterns nothing is added. The map is keyed by name, so members come out in name order
// and an extension matching several patterns appears once.
void collect_watched_extensions(int domain, int subscriber, const str& column, std::map<str, int>& out) {
    std::vector<str> patterns = split_to_list(get_extension_setting(subscriber, column), " \t");
    if (patterns.empty()) return;
    for (int u : users.select(str("domain"), decimal(domain), INT_MAX, 0, false)) {
        if (u == subscriber || users.get(u, str("type")) != "extensions") continue;
        str name = get_user_name(u);
        bool matched = false;
        for (const str& p : patterns) {
            if (match_number_pattern(name, p)) {
                matched = true;
                break;
            }
        }
        // A matching pattern is not enough; the subscriber must also be allowed to watch the
        // extension.
        if (matched && may_watch_dialog(u, subscriber)) out[name] = u;
    }
}

void add_watch_index(int account, const str& registration, const str& event) {
    int row = regidx.create_row(false);
    regidx.set(row, str("user"), decimal(account), false, false);
    regidx.set(row, str("reg"), registration, false, false);
    regidx.set(row, str("event"), event, true, false);
}

// Removes the registration's rows for every event, not just "dialog".
void drop_watch_index(int registration) { regidx.delete_rows(str("reg"), decimal(registration)); }

// The first NOTIFY of a buddy list: one part per watched extension, each
// with the next version of the subscription and only the member's identity.
void answer_dialog_list_subscribe(int subscriber, int registration) {
    note_messaging_request(str::format("answer_dialog_list_subscribe %d %d", subscriber, registration));
    // Old entries go first, so a repeated subscription does not pile up duplicates, and they go
    // even when the registration row no longer exists.
    drop_watch_index(registration);
    std::map<str, int> members;
    collect_watched_extensions(get_user_domain(subscriber), subscriber, str("buddies"), members);
    if (!registrations.has_row(registration)) return;
    str reg = decimal(registration);
    int version = registrations.get(registration, str("dv")).to_int();
    str body;
    for (const auto& [name, u] : members) {
        add_watch_index(u, reg, str("dialog"));
        body += "--break\r\nContent-Type: application/dialog-info+xml\r\n\r\n";
        // Each part takes its own version: with dv at 4, three members get 5, 6 and 7, and dv ends
        // at 7.
        version++;
        registrations.set(registration, str("dv"), decimal(version), false, false);
        str identity = get_user_name(u);
        str display = get_account_display_name(u);
        if (!display.empty()) identity += str::format(" (%s)", display);
        str uri = xml_escape(get_user_uri(u, 0));
        body += str::format(
            "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"%d\" "
            "state=\"full\" entity=\"%s\"><dialog><local><identity display=%s>%s</identity><target "
            "uri=\"%s\"/></local></dialog></dialog-info>\r\n",
            version, uri, xml_quote_attribute(identity), uri, uri);
    }
    // With no members there is no closing boundary, and the NOTIFY goes out with an empty body.
    if (!body.empty()) body += "--break--\r\n";
    send_user_notify(subscriber, registration, str("dialog"),
                     str("multipart/related;boundary=break;type=\"application/dialog-info+xml\""), body);
}
