// The CSTA requests carried in SOAP: the same feature and call-control steps
// as the framed CSTA handlers (csta_steps.h), with devices completed when
// they have no domain and the answers written as SOAP documents.
//
// Locking: the web connection thread holds main_mutex (the dispatcher).
#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "cti/csta_access.h"
#include "cti/csta_messages.h"
#include "cti/csta_steps.h"
#include "cti/soap_requests.h"
#include "groups/click_to_dial.h"

namespace {

// Declares the csta prefix for the whole document, so the bodies below can use "csta:" elements
// without declaring it again. The tags opened here are closed by envelope_tail, so the two have to
// change together.
const char envelope_head[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" "
    "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>";
const char envelope_tail[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// The body is inserted as it is. Text that may hold markup characters has to go through xml_escape
// before it gets here, as the call handlers do with ids and devices.
str document(const str& body) { return str(envelope_head) + body + str(envelope_tail); }

void succeed(const str& body, int& status, str& reason, str& answer) {
    status = 200;
    reason = str("Ok");
    answer = document(body);
}

// The element name is used for both the opening and the closing tag, so it must be a bare name
// without prefix or attributes.
void succeed_empty(const char* element, int& status, str& reason, str& answer) {
    succeed(str::format("<csta:%s></csta:%s>", element, element), status, reason, answer);
}

// call: the call handlers answer "Internal Server Error", the device
// features the error value itself.
void fail(const char* value, bool call, int& status, str& reason, str& answer) {
    status = 500;
    // Only the reason depends on call; the body carries the error value either way.
    // "invalidCallID" with call set gives the reason "Internal Server Error" and still names
    // invalidCallID in the operation element.
    reason = call ? str("Internal Server Error") : str(value);
    answer = document(str::format(
        "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA "
        "Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode "
        "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>%s"
        "</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>",
        value));
}

// A user's session acting beyond its own account.
void refuse(const char* element, bool call, int& status, str& reason, str& answer) {
    if (log_enabled(LOG_SOAP, 2))
        write_log(LOG_SOAP, 2, str::format("SOAP: Permission denied for %s", element), str::null);
    // The element name goes to the log only. The client gets the same error value whichever
    // request was refused.
    fail("privilegeViolationOnSpecifiedDevice", call, status, reason, answer);
}

// only is either csta_soap_any_account, which lifts the limit, or the single account the caller
// may act for.
bool may_use_account(int only, int account) { return only == csta_soap_any_account || only == account; }
// Calls are limited through the account as well: the leg has to belong to a call of that account,
// since a leg id alone does not say who is asking.
bool may_use_leg(int only, int leg) { return only == csta_soap_any_account || csta_leg_in_call_of(leg, only); }

// Five slots match the longest name list, the one of csta_soap_set_forwarding. read does not check
// the index, so a longer list needs a larger array.
struct children {
    str values[5];
};

// The named top-level children's decoded values (names without prefix,
// compared ignoring case; a repeated one keeps its later value).
children read(const str& content, std::initializer_list<const char*> names) {
    // The position in names is the index in values: {"device", "doNotDisturbOn"} puts the device
    // in values[0] and the switch in values[1]. Reordering a list means renumbering its uses. A
    // child that is missing leaves its value empty, and children not named are ignored.
    children c;
    for (const csta_child& child : csta_children(content)) {
        int i = 0;
        for (const char* n : names) {
            if (child.name.equals_nocase(n)) c.values[i] = child.value;
            i++;
        }
    }
    return c;
}

bool has_domain(const str& device) { return !device.word(1, '@').empty(); }

// "40" becomes "40@localhost", while a device that already names a domain is left alone.
str completed_locally(const str& device) {
    return has_domain(device) ? device : device + str("@localhost");
}

// The device features: the device completed and resolved, 0 with the
// answer set.
int feature_account(const char* element, const str& device, int only, int& status, str& reason, str& answer) {
    // Zero doubles as the failure result, and the answer is complete by then, so callers just
    // return. An unknown device is reported before the permission is looked at.
    int account = csta_device_account(completed_locally(device));
    if (!account) {
        fail("invalidDeviceID", false, status, reason, answer);
        return 0;
    }
    // Applies to reading as well as to changing: a caller limited to one account cannot query
    // another account's features either.
    if (!may_use_account(only, account)) {
        refuse(element, false, status, reason, answer);
        return 0;
    }
    return account;
}

// The call handlers treat a result of zero or below as no such leg.
int leg_of(const str& call_id) { return csta_step_find_leg(call_id); }

}  // namespace

void csta_soap_set_dnd(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"device", "doNotDisturbOn"});
    // Resolving and checking come before the step, so a refused or unknown device leaves the
    // setting as it was.
    int account = feature_account("SetDoNotDisturb", c.values[0], only, status, reason, answer);
    if (!account) return;
    csta_step_set_dnd(account, c.values[1]);
    succeed_empty("SetDoNotDisturbResponse", status, reason, answer);
}

void csta_soap_get_dnd(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"device"});
    int account = feature_account("GetDoNotDisturb", c.values[0], only, status, reason, answer);
    if (!account) return;
    succeed(str::format("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%s</csta:doNotDisturbOn>"
                        "</csta:GetDoNotDisturbResponse>",
                        csta_step_dnd_on(account) ? "true" : "false"),
            status, reason, answer);
}

void csta_soap_set_forwarding(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"device", "forwardingType", "activateForward", "forwardDN", "ringCount"});
    int account = feature_account("SetForwarding", c.values[0], only, status, reason, answer);
    if (!account) return;
    // The step returns null on success and otherwise the CSTA error value, which also becomes the
    // reason because call is false here.
    if (const char* error = csta_step_set_forwarding(account, c.values[1], c.values[2], c.values[3], c.values[4])) {
        fail(error, false, status, reason, answer);
        return;
    }
    succeed_empty("SetForwardingResponse", status, reason, answer);
}

void csta_soap_get_forwarding(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"device"});
    int account = feature_account("GetForwarding", c.values[0], only, status, reason, answer);
    if (!account) return;
    // The "csta:" argument gives the list's elements the prefix that the envelope declares.
    succeed(str::format("<csta:GetForwardingResponse><csta:forwardingList>%s</csta:forwardingList>"
                        "</csta:GetForwardingResponse>",
                        csta_step_forwarding_list(account, "csta:")),
            status, reason, answer);
}

void csta_soap_transfer_call(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"callID", "deviceID", "transferredTo", "domain"});
    str device = c.values[1];
    if (!has_domain(device)) device = str::format("%s@%s", device, c.values[3]);
    int account = csta_device_account(device);
    int leg = leg_of(c.values[0]);
    // One error covers both lookups, so an unresolved device is reported as invalidCallID too.
    if (!account || leg <= 0) {
        fail("invalidCallID", true, status, reason, answer);
        return;
    }
    // Both tests are needed. With the account test alone, a limited user could name their own
    // extension together with the call id of somebody else's call.
    if (!may_use_account(only, account) || !may_use_leg(only, leg)) {
        refuse("TransferCall", true, status, reason, answer);
        return;
    }
    if (c.values[2].empty()) {
        fail("invalidCalledDeviceID", true, status, reason, answer);
        return;
    }
    // Zero means the transfer was not made and is answered like an empty target. Otherwise the
    // result is the leg whose "id" the answer returns as the transferred call.
    int kept = csta_step_transfer_away(leg, account, c.values[2], false);
    if (!kept) {
        fail("invalidCalledDeviceID", true, status, reason, answer);
        return;
    }
    succeed(str::format("<csta:TransferCallResponse><csta:transferredCall>%s</csta:transferredCall>"
                        "</csta:TransferCallResponse>",
                        xml_escape(legs.get(kept, str("id")))),
            status, reason, answer);
}

void csta_soap_directed_pickup(const str& content, int only, int& status, str& reason, str& answer) {
    // callToBePickedUp is not needed: the pickup code finds the ringing call.
    children c = read(content, {"requestingDevice", "ringingUser"});
    // The device is looked up exactly as sent; unlike in the feature requests, no domain is added
    // to it.
    int account = csta_device_account(c.values[0]);
    if (!account) {
        fail("invalidCalledDeviceID", true, status, reason, answer);
        return;
    }
    if (!may_use_account(only, account)) {
        refuse("DirectedPickup", true, status, reason, answer);
        return;
    }
    // The pickup is dialled as an ordinary call from the requesting device: the pickup code of the
    // account's own domain followed by the ringing user. If the code were "*87" and the user "41",
    // the number would be "*8741".
    str code = domains.get(get_user_domain(account), str("code_pickup"));
    make_c2d2_call(account, c.values[0].word(0, '@'), code + c.values[1], str());
    succeed_empty("DirectedPickupCallResponse", status, reason, answer);
}

void csta_soap_clear_call(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"callToBeCleared"});
    // The request names no device, so the permission rests on the leg alone. It has to be found
    // first, because may_use_leg needs a valid leg.
    int leg = leg_of(c.values[0]);
    if (leg <= 0) {
        fail("invalidConnectionIdentifier", true, status, reason, answer);
        return;
    }
    if (!may_use_leg(only, leg)) {
        refuse("ClearCall", true, status, reason, answer);
        return;
    }
    csta_step_clear_call(leg);
    succeed_empty("ClearCallResponse", status, reason, answer);
}

void csta_soap_make_call(const str& content, int only, int& status, str& reason, str& answer) {
    children c = read(content, {"callingDevice", "calledDirectoryNumber", "autoOriginate"});
    str calling = c.values[0], called = c.values[1];
    if (has_domain(calling)) called = str::format("%s@%s", called, calling.word(1, '@'));
    else calling = calling + str("@localhost");
    int account = csta_device_account(calling);
    if (!account || called.empty()) {
        fail("invalidCalledDeviceID", true, status, reason, answer);
        return;
    }
    // Only the calling side is limited to the caller's own account; the number called is not
    // checked against it.
    if (!may_use_account(only, account)) {
        refuse("MakeCall", true, status, reason, answer);
        return;
    }
    str id = csta_step_make_call(account, called, c.values[2]);
    // deviceID returns the completed form, so a client that sent "40" reads back "40@localhost".
    // Both values are escaped because document inserts them as they are.
    succeed(str::format("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%s</csta:callID><csta:deviceID>%s"
                        "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                        xml_escape(id), xml_escape(calling)),
            status, reason, answer);
}
