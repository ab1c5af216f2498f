// The calling-card server's requests and answers.
#include "trunkcalls/calling_card_server.h"

#include "config/call_columns.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_notifications.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "provisioning/http_client.h"
#include "sip/constants.h"
#include "trunkcalls/extcall.h"

namespace {

// Each block holds complete header lines with their CRLF, and the SOAPAction names the same method
// that the answer is later recognised by. The two requests declare different content types, so the
// blocks are not interchangeable.
const char* const login_headers = "SOAPAction: CallingCardLogin\r\nContent-Type: text/xml\r\n";
const char* const credit_headers = "SOAPAction: CallingCardCredit\r\nContent-Type: application/xml\r\n";

// The name is compared without its namespace prefix and regardless of case, so "soap:Body" and
// "body" both count as "Body".
bool named(const xml_node& node, const char* name) { return strip_name_prefix(node.name()).equals_nocase(name); }

}  // namespace

// Walks three levels: the envelope's Body, the method elements in it and their fields. Fields that
// do not occur keep the value the caller passed in, so a fresh structure is needed for each
// answer. An envelope without a method still returns true with an empty method name, which
// calling_card_web_callback then ignores.
bool parse_calling_card_answer(const str& body, calling_card_answer& answer) {
    xml_node root = xml_node::parse(body, true);
    if (!named(root, "Envelope")) return false;
    str rest = root.raw_content();
    // Every loop below cuts at least one item off its text, so it ends.
    while (!rest.empty()) {
        xml_node b = xml_node::parse(xml_take_element(rest), false);
        if (!named(b, "Body")) continue;
        str methods = b.raw_content();
        while (!methods.empty()) {
            xml_node m = xml_node::parse(xml_take_element(methods), false);
            // A piece without an element name carries no method and is passed over.
            if (m.name().empty()) continue;
            answer.method = strip_name_prefix(m.name());
            str fields = m.raw_content();
            while (!fields.empty()) {
                xml_node f = xml_node::parse(xml_take_element(fields), false);
                if (f.name().empty()) continue;
                // Unknown fields are ignored. Found is true only for the exact text "true"; "1" or
                // "TRUE" gives false.
                if (named(f, "CallID") || named(f, "Call-ID")) answer.call_id = f.value();
                else if (named(f, "PIN")) answer.pin = f.value();
                else if (named(f, "From")) answer.from = f.value();
                else if (named(f, "Found")) answer.found = f.value() == "true";
                else if (named(f, "Credit")) answer.credit = f.value();
                else if (named(f, "Duration")) answer.duration = f.value().to_int();
                else if (named(f, "Destination")) answer.destination = f.value();
            }
        }
    }
    return true;
}

// Sends the account as "account@domain" and returns at once; the outcome arrives through
// calling_card_web_callback in on_login_answer. The account is stored before sending, because an
// unusable URL is answered inside this very call.
void extcall::login(const str& url, const str& account) {
    str account_text = account + "@" + get_domain_name(domain_);
    str envelope = soap_body_calling_card_login(call_id_, decimal(cobj_), account_text,
                                                cobjs.get(cobj_, call_column::from), cobjs.get(cobj_, call_column::to));
    if (log_enabled(LOG_SOAP, 5))
        write_log(LOG_SOAP, 5, str::format("SOAP: Authenticate user %s", account_text), str::null);
    account_ = account;
    post_to_server(url, envelope, login_headers);
}

// An account that is not found does not stop the request: it goes out with the three parameters
// empty. The number is kept because on_credit_answer dials it when the server names no other
// destination.
void extcall::request_credit(const str& url, const str& account, const str& number) {
    str account_text = account + "@" + get_domain_name(domain_);
    int user = find_user(domain_, account, false);
    str p1, p2, p3;
    if (user != 0) {
        p1 = users.get(user, str("param1"));
        p2 = users.get(user, str("param2"));
        p3 = users.get(user, str("param3"));
    }
    str envelope = soap_body_calling_card_credit(call_id_, decimal(cobj_), account_text, number,
                                                 cobjs.get(cobj_, call_column::from), cobjs.get(cobj_, call_column::to),
                                                 p1, p2, p3);
    if (log_enabled(LOG_SOAP, 5))
        write_log(LOG_SOAP, 5, str::format("SOAP: Request credit for %s", account_text), str::null);
    number_ = number;
    post_to_server(url, envelope, credit_headers);
}

void extcall::post_to_server(const str& url, const str& envelope, const char* headers) {
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str("SOAP: Request"), envelope);
    // The waiting state must be set before the URL is examined: no_answer moves the call on to
    // id_not_exist, and setting wait_server afterwards would overwrite that and leave the call
    // waiting.
    set_state(str("wait_server"));
    str scheme, address, path;
    parse_http_url(url, scheme, address, path);
    if (address.empty()) {
        no_answer();
        return;
    }
    // The row id of the call object travels as the context text, the only link by which the
    // completion finds its call again.
    http_client_request(decimal(cobj_), scheme, address, path, str(c_post), envelope, str(headers),
                        calling_card_web_callback);
}

// A URL the client cannot use never completes: it is answered as a request
// that got no answer, so that the caller is not left waiting.
void extcall::no_answer() {
    // Serves both requests, so a credit request with an unusable URL also ends in the state
    // id_not_exist.
    on_login_answer(false, str(), str(), str());
    if (log_enabled(LOG_APP, 3)) write_log(LOG_APP, 3, str("CallingCard: Received http code 0"), str::null);
}

// The tests run in a fixed order: account found, credit left, PIN needed. Found with credit "5"
// and PIN "1234" leads to enter_pin, the same without a PIN to numw, and credit "0" to empty
// whatever the PIN. A number in from replaces the call's from column even when the login fails.
void extcall::on_login_answer(bool found, const str& credit, const str& pin, const str& from) {
    if (!from.empty()) cobjs.set(cobj_, call_column::from, from, true, false);
    if (!found) {
        set_state(str("id_not_exist"));
        return;
    }
    // A missing credit reads as 0 and therefore counts as used up.
    if (credit.to_int() < 1) {
        pin_ = pin;
        set_state(str("empty"));
        return;
    }
    pin_ = pin;
    // Earlier digits are dropped so that the next entry, PIN or number, starts from nothing.
    digits_ = str();
    set_state(str(pin.empty() ? "numw" : "enter_pin"));
}

// A duration below 1 is a refusal, and nothing is dialled.
void extcall::on_credit_answer(const str& destination, int duration, const str& from) {
    if (!from.empty()) cobjs.set(cobj_, call_column::from, from, true, false);
    if (duration < 1) {
        set_state(str("permission"));
        return;
    }
    if (!destination.empty()) {
        // The first word is dialled and the others are kept as alternatives: "101 102 103" gives
        // number 101 and alternatives "102 103". Without a destination the number from
        // request_credit stands.
        number_ = destination.word(0, ' ');
        alternatives_ = destination.rest_from_word(1, ' ');
    }
    cobj_set_state(cobj_, str(c_alerting));
    pin_ = str();
    dial(number_, decimal(duration));
}

void calling_card_web_callback(const str& context, const str&, const str&, int status, const str& body,
                               const str&) {
    // A context that is not an integer becomes 0, which fails the test for a live call below.
    int cobj = context.is_integer() ? context.to_int() : 0;
    // An answer for a call that has ended, or for a call object that is no
    // longer in this dialogue, reaches no call.
    bool live = cobj > 0 && cobjs.has_row(cobj) && cobjs.get(cobj, call_column::type) == c_type_extcall;
    int leg = cobj_primary_leg(cobj);
    // Any status outside 200 to 299, such as 404, fails the request in the same way as an unusable
    // URL. The code is logged even when no live call remains.
    if (status < 200 || status > 299) {
        if (live) extcall(cobj, leg).on_login_answer(false, str(), str(), str());
        if (log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("CallingCard: Received http code %d", status), str::null);
        return;
    }
    if (log_enabled(LOG_SOAP, 9)) write_log(LOG_SOAP, 9, str("SOAP: Response"), body);
    calling_card_answer a;
    if (!parse_calling_card_answer(body, a)) return;
    bool login = a.method == "CallingCardLogin";
    if (!login && a.method != "CallingCardCredit") return;
    // A call object can outlive its leg. The answer's contents are then discarded and a failure is
    // passed on instead: a login ends in id_not_exist, a credit request, through duration 0, in
    // permission.
    bool known = legs.has_row(leg);
    if (live) {
        extcall h(cobj, leg);
        if (login && known) h.on_login_answer(a.found, a.credit, a.pin, a.from);
        else if (login) h.on_login_answer(false, str(), str(), str());
        else if (known) h.on_credit_answer(a.destination, a.duration, a.from);
        else h.on_credit_answer(str(), 0, str());
    }
    if (!known && log_enabled(LOG_APP, 3))
        write_log(LOG_APP, 3, str::format("CallingCard: Unknown Call %s", a.call_id), str::null);
}
