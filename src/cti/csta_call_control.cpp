// CSTA call-control requests: answer, hold, retrieve, alternate, reconnect,
// clear, consultation, make, single-step transfer, deflect, transfer and
// generate digits. Each maps the CSTA identifiers onto an account and rows
// of legs and cobjs and hands the work to the call objects, the
// click-to-dial calls or the internal link; every check comes before any
// change, so a refused request leaves every table as it was.
//
// Locking: the connection thread holds main_mutex.
#include <climits>

#include "calls/call_events.h"
#include "calls/call_hold.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "config/identity.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/xml.h"
#include "cti/csta_access.h"
#include "cti/csta_handlers.h"
#include "cti/csta_steps.h"
#include "groups/click_to_dial.h"
#include "link/message_commands.h"
#include "trunkcalls/dial_plans.h"

namespace {

// The account of a request's device after the device and access checks;
// ok false when the answer has already been set.
struct checked_device {
    // Stays 0 when the device cannot be resolved. After a refusal it holds the resolved account
    // although ok is false, so callers must test ok and not this field.
    int account = 0;
    bool ok = false;
};

// Resolves the device first and compares it with the session second. A device that names no
// account is therefore answered "invalidDeviceID", and "privilegeViolationOnSpecifiedDevice" is
// kept for accounts that exist but are not the session's own.
checked_device check_device(const str& header, const str& device, const str& session, int& status, str& reason,
                            str& answer) {
    checked_device c;
    c.account = csta_device_account(device);
    if (!c.account) {
        csta_fail(header, status, reason, answer, "invalidDeviceID");
        return c;
    }
    if (!csta_may_use_account(session, c.account)) {
        csta_refuse(header, device, status, reason, answer);
        return c;
    }
    c.ok = true;
    return c;
}

// The leg of a call id that the account may act on; 0 with the answer set.
int check_leg(const str& header, const str& call_id, const str& device, int account, int& status, str& reason,
              str& answer) {
    // The client's call id may match either the id or the cid of a leg. Not finding one is
    // reported before access is looked at, because the access check needs a leg row to read.
    int leg = csta_step_find_leg(call_id);
    if (leg <= 0) {
        csta_fail(header, status, reason, answer, "invalidCallID");
        return 0;
    }
    if (!csta_leg_in_call_of(leg, account)) {
        csta_refuse(header, device, status, reason, answer);
        return 0;
    }
    return leg;
}

// Shared by hold, retrieve, alternate, reconnect and consultation, which differ just in the
// direction they pass: "recvonly" puts the dialog on hold, "sendrecv" takes it off again. The call
// id must already be the leg's dialog id, not the client's text.
void dialog_hold(const str& call_id, const char* state) {
    dialog_hold_event e;
    e.call_id = call_id;
    e.state = str(state);
    cobj_on_dialog_hold(e);
}

// A request naming one connection: device, access, leg.
int one_leg(const str& header, const str& content, const char* element, const str& session, int& status,
            str& reason, str& answer, csta_connection* out = nullptr, int* account_out = nullptr) {
    // If the named element is absent, c stays empty; the empty device then resolves to account 0
    // and the request ends as "invalidDeviceID" without a separate check.
    csta_connection c;
    for (const csta_child& child : csta_children(content))
        if (child.name.equals_nocase(element)) c = csta_read_connection(child.raw);
    // Copied before the checks, so the caller gets the device exactly as the client wrote it. The
    // call id copied here is provisional and is replaced once the leg is known.
    if (out) *out = c;
    checked_device d = check_device(header, c.device, session, status, reason, answer);
    if (!d.ok) return 0;
    if (account_out) *account_out = d.account;
    int leg = check_leg(header, c.call_id, c.device, d.account, status, reason, answer);
    // The client may have sent the cid, so the text it sent is exchanged for the leg's own dialog
    // id, which the hold and talk steps work with.
    if (leg > 0 && out) out->call_id = csta_step_leg_dialog(leg);
    return leg;
}

// A request naming an active and a held connection (the device of the
// active one is checked). Both legs, or false with the answer set.
bool two_legs(const str& header, const str& content, const str& session, int& status, str& reason, str& answer,
              csta_connection& active, csta_connection& held, int& active_leg, int& held_leg) {
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals_nocase("activeCall")) active = csta_read_connection(child.raw);
        else if (child.name.equals_nocase("heldCall")) held = csta_read_connection(child.raw);
    }
    // The held connection's device text is never resolved. The held call is still covered, because
    // its leg must pass the same test against the active device's account below.
    checked_device d = check_device(header, active.device, session, status, reason, answer);
    if (!d.ok) return false;
    // Both legs are looked up and checked before either is touched. One bad id, active or held,
    // fails the whole request, so no caller can change one call and then stop at the other.
    active_leg = csta_step_find_leg(active.call_id);
    held_leg = csta_step_find_leg(held.call_id);
    if (active_leg <= 0 || held_leg <= 0) {
        csta_fail(header, status, reason, answer, "invalidCallID");
        return false;
    }
    if (!csta_leg_in_call_of(active_leg, d.account) || !csta_leg_in_call_of(held_leg, d.account)) {
        csta_refuse(header, active.device, status, reason, answer);
        return false;
    }
    active.call_id = csta_step_leg_dialog(active_leg);
    held.call_id = csta_step_leg_dialog(held_leg);
    return true;
}

// Builds the answers that must carry a new call id, which csta_succeed has no place for. The call
// id and device are escaped; root and inner are put in as they are, so they must be plain element
// names.
str call_response(const char* root, const char* inner, const str& call_id, const str& device) {
    return str::format("%s<%s xmlns=\"%s\"><%s><callID>%s</callID><deviceID>%s</deviceID></%s></%s>\r\n",
                       csta_answer_declaration, root, csta_namespace_ed4, inner, xml_escape(call_id),
                       xml_escape(device), inner, root);
}

// SingleStepTransferCall and DeflectCall: the last other leg of the call
// object stays and is routed to the destination, the others end.
void transfer_away(const str& header, const str& content, const str& session, int& status, str& reason,
                   str& answer, const char* element, const char* destination_name, bool deflect,
                   const char* response) {
    csta_connection c;
    str destination;
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals_nocase(element)) c = csta_read_connection(child.raw);
        else if (child.name.equals_nocase(destination_name)) destination = child.value;
    }
    checked_device d = check_device(header, c.device, session, status, reason, answer);
    if (!d.ok) return;
    int leg = check_leg(header, c.call_id, c.device, d.account, status, reason, answer);
    if (!leg) return;
    // Tested after the device and the leg, so a request with both a bad call id and no destination
    // is answered "invalidCallID".
    if (destination.empty()) {
        csta_fail(header, status, reason, answer, "invalidCalledDeviceID");
        return;
    }
    // A result of 0 means that the leg has no call object or is alone in it. That is found out
    // before any row is written, so the error answer leaves the call untouched.
    if (!csta_step_transfer_away(leg, d.account, destination, deflect)) {
        csta_fail(header, status, reason, answer, "invalidCallID");
        return;
    }
    csta_succeed(header, status, reason, answer, response);
}

}  // namespace

// Finds the leg that stays, points the call object at it, drops the others and routes the object
// onwards. With legs 5, 6 and 7 selected in that order and 5 as the given leg, the loop does not
// stop at 6, so 7 stays and is returned. The result is 0 when there is no other leg.
int csta_step_transfer_away(int leg, int account, const str& destination, bool deflect) {
    int cobj = legs.get(leg, str("ref")).to_int();
    int other = 0;
    if (cobj > 0)
        for (int32_t l : legs.select(str("ref"), decimal(cobj), INT_MAX, 0, false))
            if (l != leg) other = l;
    if (!other) return 0;
    int caller = legs.get(other, str("ext")).to_int();
    // A caller from outside has no account: without one the destination
    // would be dialled with no account's codes and permissions at all.
    if (caller == 0) caller = account;
    cobjs.set(cobj, str("leg"), decimal(other), false, false);
    // Only a deflection marks the leg. The marks are written before the legs are dropped, while
    // this row is still part of the call.
    if (deflect) {
        legs.set(leg, str("redirect"), destination, false, false);
        legs.set(leg, str("reason"), str("redirected"), false, false);
    }
    cobj_drop_other_legs(cobj, other);
    // The domain comes from the acting account, not from caller, which may be the account of the
    // leg that stays.
    sip_uri uri = build_request_uri(destination, get_user_domain(account));
    cobj_route_to_destination(caller, cobj, uri, str());
    return other;
}

// Prefers a match on id and falls back to cid. The result may be 0 or negative when nothing
// matches, so callers test for a value above 0 before using it as a row.
int csta_step_find_leg(const str& call_id) {
    if (call_id.empty()) return 0;
    int leg = legs.find(str("id"), call_id);
    return leg > 0 ? leg : legs.find(str("cid"), call_id);
}

// The counterpart of csta_step_find_leg, with the same preference: id if the row has one,
// otherwise cid.
str csta_step_leg_dialog(int leg) {
    str id = legs.get(leg, str("id"));
    return id.empty() ? legs.get(leg, str("cid")) : id;
}

// Only "doNotPrompt", in any letter case, selects make_c2d2_call; an absent or different value
// takes make_c2d_call. The returned text is the call id that goes back to the client.
str csta_step_make_call(int account, const str& called, const str& auto_originate) {
    str name = get_user_name(account);
    return auto_originate.equals_nocase("doNotPrompt") ? make_c2d2_call(account, name, called, str())
                                                       : make_c2d_call(account, name, called, str());
}

// Ends the whole call object and not just this leg, so the other parties lose the call too. A leg
// without an object is left as it is.
void csta_step_clear_call(int leg) {
    int cobj = legs.get(leg, str("ref")).to_int();
    if (cobj > 0) cobj_terminate(cobj, 486, str("Busy Here"));
}

// The parameters the handlers have in common; each handler adds the session after them. The last
// three are outputs, and a helper that fails has already filled them, which is why handlers simply
// return.
#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

void csta_answer_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection c;
    if (!one_leg(header, content, "callToBeAnswered", session, status, reason, answer, &c)) return;
    srv_send_notify_talk(c.call_id, str("talk"));
    csta_succeed(header, status, reason, answer, "AnswerCallResponse");
}

void csta_hold_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection c;
    // The leg is kept here, unlike in csta_retrieve_call, because its state decides the direction:
    // "holding" gives "sendrecv", any other state "recvonly".
    int leg = one_leg(header, content, "callToBeHeld", session, status, reason, answer, &c);
    if (!leg) return;
    // A second HoldCall on a held call takes it off hold.
    dialog_hold(c.call_id, legs.get(leg, str("state")) == str("holding") ? "sendrecv" : "recvonly");
    csta_succeed(header, status, reason, answer, "HoldCallResponse");
}

void csta_retrieve_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection c;
    if (!one_leg(header, content, "callToBeRetrieved", session, status, reason, answer, &c)) return;
    dialog_hold(c.call_id, "sendrecv");
    csta_succeed(header, status, reason, answer, "RetrieveCallResponse");
}

void csta_alternate_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection active, held;
    int a = 0, h = 0;
    if (!two_legs(header, content, session, status, reason, answer, active, held, a, h)) return;
    // The active call is held before the other one is resumed, so this sequence never asks for
    // both to be in "sendrecv" at once.
    dialog_hold(active.call_id, "recvonly");
    dialog_hold(held.call_id, "sendrecv");
    csta_succeed(header, status, reason, answer, "AlternateCallResponse");
}

void csta_reconnect_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection active, held;
    int a = 0, h = 0;
    if (!two_legs(header, content, session, status, reason, answer, active, held, a, h)) return;
    // Only the active call is ended, by way of its call object, and the held one is resumed
    // afterwards. Its dialog id was already fetched by two_legs, so nothing has to be read from
    // legs after the termination.
    int cobj = legs.get(a, str("ref")).to_int();
    if (cobj > 0) cobj_terminate(cobj, 486, str("Busy Here"));
    dialog_hold(held.call_id, "sendrecv");
    csta_succeed(header, status, reason, answer, "ReconnectCallResponse");
}

void csta_clear_connection(CSTA_HANDLER_ARGS, const str& session) {
    int leg = one_leg(header, content, "connectionToBeCleared", session, status, reason, answer);
    if (!leg) return;
    csta_step_clear_call(leg);
    csta_succeed(header, status, reason, answer, "ClearConnectionResponse");
}

void csta_consultation_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection c;
    str consulted;
    for (const csta_child& child : csta_children(content))
        if (child.name.equals_nocase("consultedDevice")) consulted = child.value;
    int account = 0;
    if (!one_leg(header, content, "existingCall", session, status, reason, answer, &c, &account)) return;
    // The existing call goes on hold before the consultation call is started. The new call always
    // uses make_c2d2_call, the variant csta_make_call uses for "doNotPrompt".
    dialog_hold(c.call_id, "recvonly");
    str id = make_c2d2_call(account, get_user_name(account), consulted, str());
    status = 200;
    reason = str("Ok");
    answer = csta_frame_message(csta_invoke_id(header),
                                call_response("ConsultationCallResponse", "initiatedCall", id, c.device));
}

void csta_make_call(CSTA_HANDLER_ARGS, const str& session) {
    str calling, called, auto_originate;
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals_nocase("callingDevice")) calling = child.value;
        else if (child.name.equals_nocase("calledDirectoryNumber")) called = child.value;
        else if (child.name.equals_nocase("autoOriginate")) auto_originate = child.value;
    }
    checked_device d = check_device(header, calling, session, status, reason, answer);
    if (!d.ok) return;
    // Without a registration no phone of the account could take the call, so the request ends
    // here, before a call is created.
    if (get_user_registrations(d.account, str()).empty()) {
        csta_fail(header, status, reason, answer, "invalidDeviceState");
        return;
    }
    str id = csta_step_make_call(d.account, called, auto_originate);
    status = 200;
    reason = str("Ok");
    answer = csta_frame_message(csta_invoke_id(header),
                                call_response("MakeCallResponse", "callingDevice", id, calling));
}

// Passes deflect as false, so the leg that leaves gets no redirect or reason mark; otherwise it
// takes the same path as csta_deflect_call.
void csta_single_step_transfer_call(CSTA_HANDLER_ARGS, const str& session) {
    transfer_away(header, content, session, status, reason, answer, "activeCall", "transferredTo", false,
                  "SingleStepTransferCallResponse");
}

// Passes deflect as true: the leg named by "callToBeDiverted" is marked with the new destination
// and the reason "redirected" before it is dropped.
void csta_deflect_call(CSTA_HANDLER_ARGS, const str& session) {
    transfer_away(header, content, session, status, reason, answer, "callToBeDiverted", "newDestination", true,
                  "DeflectCallResponse");
}

void csta_transfer_call(CSTA_HANDLER_ARGS, const str& session) {
    csta_connection active, held;
    int a = 0, h = 0;
    if (!two_legs(header, content, session, status, reason, answer, active, held, a, h)) return;
    csta_fail(header, status, reason, answer, "serviceNotSupported");
}

void csta_generate_digits(CSTA_HANDLER_ARGS, const str&) {
    csta_unsupported_request(header, content, status, reason, answer);
}
