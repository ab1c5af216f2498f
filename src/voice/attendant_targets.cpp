// The attendant calls its target: hand-over to the handler of another
// account type, or the rules of an extension (own mailbox, do-not-disturb,
// forwarding, registrations, lines, address book, anonymous callers) and
// the ringing with its voicemail, forwarding and cell timers; redirection
// and the busy and unavailable fallbacks.
#include <limits.h>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_timer_commands.h"
#include "messaging/blacklist_notices.h"
#include "calls/call_ivr.h"
#include "config/ringtone_entries.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/extcall.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"
#include "voice/caller_screening.h"
#include "voice/extension_ringing.h"
#include "voice/service_handlers.h"
#include "config/phone_number.h"
#include "voice/voice_listeners.h"

// Reads a forwarding setting as a normalized number. An empty result means no forwarding, which
// also covers a destination that is the caller's own extension, since the call would come straight
// back.
str attendant::canonical_forward(const str& column) {
    if (!target) return str();
    str destination = normalize_phone_number(domain, get_extension_setting(target, column).trim(' '));
    if (destination.empty() || caller_is(destination)) return str();
    return destination;
}

// Another account type takes the call with its own handler.
void attendant::hand_to_account_handler() {
    if (domain_canon_enabled(domain)) cobjs.set(cobj, str("to"), target_name_addr(target, str()), true, true);
    str type = users.get(target, str("type"));
    int handed = cobj;
    // The attendant gives up the call before the next handler starts, so that it no longer acts on
    // it. The tests of cobj in call_target() and redirect() rely on this.
    cobj = 0;
    if (type == "attendants") {
        // Type and service account are stored first because the new handler is given just the call
        // object.
        cobj_set_ivr(handed, target, c_type_attendant);
        attendant(handed, 0).start(str(), true);
    } else if (type == "callingcards") {
        cobj_set_ivr(handed, target, c_type_extcall);
        extcall(handed, 0).start(str());
    } else if (type == "srvflags") {
        cobj_set_ivr(handed, target, str("srvflag"));
        srvflag(handed, 0).start();
    } else if (type == "ivrnodes") {
        cobj_set_ivr(handed, target, str("ivrnode"));
        ivrnode(handed, 0).on_new_call(str());
    } else if (!group_call_handover(handed, target, type)) {
        // An account type no handler takes: the caller hears why.
        cobj = handed;
        // The call was taken back in the line before, as set_state() has to work on it again.
        set_state(str("not_existing"));
    }
}

// Applies the rules for reaching the target in a fixed order, and the first that decides ends the
// method. Timers are armed and phones rung only after all of them have passed. Moving a step
// changes which rule wins: the busy check stands before the black list, for instance, so a listed
// caller of a busy extension gets the busy treatment.
void attendant::call_target() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    fax_detection_off();
    if (!target) {
        set_state(str("not_existing"));
        return;
    }
    if (users.get(target, str("type")) != "extensions") {
        hand_to_account_handler();
        return;
    }
    int caller_ext = legs.get(leg, str("ext")).to_int();
    legs.set(leg, str("pic"), get_extension_setting(target, str("picture")), false, false);
    // The target is known to be non-zero here, so an outside caller with extension 0 cannot be
    // taken for the owner of the mailbox.
    if (domains.get(domain, str("mailbox_call")) != "false" && caller_ext == target) {
        to_mailbox(str("unconditional"));
        return;
    }
    cobjs.set(cobj, str("ia"), decimal(target), true, true);
    int mailbox_delay = extension_mailbox_timeout(target);
    str cfn = canonical_forward(str("cfn"));
    // Without a usable cfn destination the delay stays at never_seconds, and no forwarding timer
    // is armed further down.
    int forward_delay = cfn.empty() ? never_seconds : extension_ring_timeout(target);
    if (is_dnd_for_caller(target, caller_ext)) {
        on_unavailable();
        return;
    }
    str cfa = canonical_forward(str("cfa"));
    if (!cfa.empty()) {
        redirect(cfa);
        return;
    }
    std::vector<int> cell_rows;
    str cell_time;
    bool fork = fork_to_cell_allowed(cobj, domain, target, cell_rows, cell_time);
    // A delay that is no number gives no forking rather than forking at once.
    int cell_delay = parse_delay_seconds(cell_time);
    bool cells_apply = fork && !cell_rows.empty() && cell_delay >= 0;
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(target), str());
    // With no phone registered, cfd is tried first. If it is empty the call goes on only when cell
    // phones can be called; they are then rung at once, whatever their delay.
    if (regs.empty()) {
        str cfd = canonical_forward(str("cfd"));
        if (!cfd.empty()) {
            redirect(cfd);
            return;
        }
        if (!cells_apply) {
            on_unavailable();
            return;
        }
    }
    if (!extension_can_take_call(target, true, false)) {
        on_busy();
        return;
    }
    str cmc;
    str presented = lookup_address_book(cobjs.get(cobj, str("from")), domain, target, cmc);
    if (!cmc.empty()) cobjs.set(cobj, str("cmc"), cmc, true, true);
    sip_address presented_address(presented);
    str number = to_global_number(domain, presented_address.uri().get_user());
    // A caller without a usable number gets no list type and so matches neither the black nor the
    // white list.
    str type = number.empty() ? str() : adrbook_number_type(target, number, domain);
    if (type == c_black) {
        log_app(7, str::format("Caller %s is on black list", number));
        send_extension_blacklist_email(target, cobj, number);
        set_state(str("blocked"));
        return;
    }
    if (type == c_white) log_app(7, str::format("Caller %s is on white list", number));
    str anonymous_rule = get_extension_setting(target, str("anonymous"));
    bool unknown = is_unknown_destination(presented_address);
    // "all" also asks callers who show a number, so it has to be tested before the check for
    // anonymity.
    if (anonymous_rule == "all") {
        ask_name();
        return;
    }
    // The two refusing values differ: "true" goes through reject_anonymous(), which records a
    // missed call and may forward, while "reject" leads directly to the announcement. With a value
    // other than these and "ask" the phones ring as usual.
    if (is_anonymous_caller(number) || unknown) {
        if (anonymous_rule == "true") {
            reject_anonymous();
            return;
        }
        if (anonymous_rule == "ask") {
            ask_name();
            return;
        }
        if (anonymous_rule == "reject") {
            set_state(str("blocked"));
            return;
        }
    }
    if (mailbox_delay != never_seconds) arm_timer(mailbox_delay, str("mailbox"));
    if (forward_delay != never_seconds) arm_timer(forward_delay, str("extension"));
    // Without mailbox and forwarding the ring would never end: it ends as
    // not answered after the ring delay.
    if (mailbox_delay == never_seconds && forward_delay == never_seconds)
        arm_timer(extension_ring_timeout(target), str("noanswer"));
    // This timer serves a later start only. With a phone registered and a delay of 5 the cells
    // wait five seconds; with a delay of 0 or no phone they are called directly below, so the two
    // ways exclude each other.
    if (cells_apply && !regs.empty() && cell_delay >= 1) arm_timer(cell_delay, str("cell"));
    if (caller_ext) {
        // This call brings the two accounts together, so callback requests between them are
        // dropped in both directions.
        autocallback.delete_rows2(str("fuser"), decimal(caller_ext), str("tuser"), decimal(target));
        autocallback.delete_rows2(str("fuser"), decimal(target), str("tuser"), decimal(caller_ext));
    }
    cobj_set_state(cobj, c_alerting);
    // An unknown caller does not overwrite the stored number, so the last one that can be called
    // back is kept.
    if (!unknown) set_extension_setting(target, str("call_return"), presented);
    str to = target_name_addr(target, cobjs.get(cobj, str("to")));
    bool secure = legs.get(leg, str("sec")) == "true";
    str picture = caller_ext ? get_extension_setting(caller_ext, str("picture")) : str();
    cobj_ring_registrations(regs, cobj, leg, presented, to, 0, target, secure,
                            caller_ext ? ringtone_internal : str(), picture, false);
    if (cells_apply && (regs.empty() || cell_delay == 0))
        for (int row : cell_rows) call_cell_number(cells.get(row, str("number")));
    // The state changes only while the attendant still holds the call.
    if (cobj) set_state(str("noise"));
}

void attendant::call_dialled(const str& text) {
    target = find_user(domain, text, false);
    if (!target) {
        // The mailbox prefix is tried only when the text names no account, so an existing number
        // that begins like the prefix wins. If neither matches, call_target() announces that the
        // target does not exist.
        int box = mailbox_prefix_account(domain, text);
        if (box) {
            target = box;
            to_mailbox(str("unconditional"));
            return;
        }
    }
    call_target();
}

void attendant::confirm_target() {
    // Confirmation is on unless "verify" is "false". A target of 0 skips it, because there is no
    // name to say.
    if (target && attendants.get(settings, str("verify")) != "false") set_state(str("say_name"));
    else call_target();
}

void attendant::redirect(const str& destination) {
    if (!cobj) return;
    // The loop check comes before all else, so a call caught in a circle of forwardings ends with
    // 482 instead of being routed once more.
    if (cobj_check_loop(cobj)) {
        cobj_terminate(cobj, 482, c_loop_detected);
        return;
    }
    // Timers armed for ringing, such as "mailbox" or "extension", must not run out after the call
    // has moved on.
    srv_clear_dialog_timeout(call_id);
    int account_of = destination.empty() ? 0 : find_user(domain, destination, false);
    if (account_of && account_of == target) {
        log_app(3, str("Cannot redirect to myself"));
        on_unavailable();
        return;
    }
    // From "ringing" an outside number is not routed here: it is kept in redirect_to and the state
    // becomes "redirecting", which has its own prompt. A destination that is an account goes on
    // below.
    if (state == "ringing" && !account_of) {
        log_app(5, str::format("Attendant: Redirecting to external number %s", destination));
        redirect_to = destination;
        set_state(str("redirecting"));
        return;
    }
    log_app(5, str::format("Attendant: Redirect to %s", destination));
    sip_uri uri = build_request_uri(destination, domain);
    fax_detection_off();
    int handed = cobj;
    // Given up before routing, for the same reason as in hand_to_account_handler().
    cobj = 0;
    cobj_route_to_destination(target, handed, uri, str());
}

// Busy and unavailable share their steps: forwarding, camp-on with a
// callback offer, the mailbox, else the announcement or the end.
void attendant::not_reached(bool busy) {
    // Timers left from ringing would otherwise interrupt the callback offer or the announcement.
    srv_clear_dialog_timeout(call_id);
    str forward = canonical_forward(str(busy ? "cfb" : "cfa"));
    if (!forward.empty()) {
        if (busy && forward.equals_nocase("busy")) announce_or_reject(str("busy"), 486, c_busy);
        else redirect(forward);
        return;
    }
    // A callback is offered only while the target has at least one leg, so there is a call whose
    // end can be awaited. This comes before the mailbox, which "ask_cb" and "ask_cb2" can still
    // offer.
    if (target && count_extension_legs(target) > 0 && camp_on_allowed(cobj, leg, domain, target)) {
        cobj_set_state(cobj, c_connected);
        set_state(str(busy ? "ask_cb" : "ask_cb2"));
        return;
    }
    if (busy) {
        // A busy target gets the missed call recorded even if the mailbox then takes the caller.
        // In the unavailable case below the mailbox comes first, and a missed call is recorded
        // only without one.
        record_missed_call();
        if (target && mailbox_enabled(target)) to_mailbox(str("user-busy"));
        else announce_or_reject(str("busy"), 486, c_busy);
        return;
    }
    if (target && mailbox_enabled(target)) {
        to_mailbox(str("unavailable"));
        return;
    }
    record_missed_call();
    // The announcement is the same as for busy; only a call that is ended without one shows the
    // difference, by its code 480.
    announce_or_reject(str("busy"), 480, c_temporarily_unavailable);
}

void attendant::on_busy() { not_reached(true); }
void attendant::on_unavailable() { not_reached(false); }

void attendant::reject_anonymous() {
    // Recorded before the choice, so that a forwarded anonymous call counts as missed for the
    // target too.
    record_missed_call();
    str cfb = canonical_forward(str("cfb"));
    // "busy" is the busy announcement's keyword, no destination.
    if (!cfb.empty() && !cfb.equals_nocase("busy")) redirect(cfb);
    else set_state(str("blocked"));
}

void attendant::ask_name() { set_state(str("ask1")); }

void attendant::announce_or_reject(const str& announced, int code, const str& reason) {
    // The call may already have been handed to another handler, and then there is nothing left to
    // announce or end.
    if (!cobj) return;
    cobj_drop_other_legs(cobj, leg);
    // An attendant with settings, or a call already answered, plays the announcement. A direct
    // call not yet answered is ended with the SIP code, so the caller's own phone shows the
    // reason.
    if (settings || is_connected_state(cobjs.get(cobj, str("state")))) set_state(announced);
    else cobj_terminate(cobj, code, reason);
}
