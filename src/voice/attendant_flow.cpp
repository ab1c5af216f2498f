// The attendant's call start, the responses and ends of playback of its
// legs, its dialog timers, and the steps that reach a person: intercom,
// cell phones, forwarded responses, virtual PBX access, the mailbox.
#include <limits.h>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_cid_commands.h"
#include "link/dialog_timer_commands.h"
#include "messaging/account_events.h"
#include "messaging/blacklist_notices.h"
#include "calls/call_diversion.h"
#include "calls/call_ivr.h"
#include "messaging/mailbox.h"
#include "config/ringtone_entries.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/trunk_calls.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"
#include "voice/caller_screening.h"
#include "voice/extension_ringing.h"
#include "voice/installed_actions.h"

namespace {

// The legs of the call object that are not yet ended: a leg ended a moment
// ago keeps its row until the media side reports it gone.
int live_legs(int cobj) {
    // Legs in state c_terminated are skipped although their rows remain. on_forward_response
    // compares the result with 2, the caller's leg and the one that just failed. With a second
    // phone still ringing the count is 3, and that failure decides nothing.
    int n = 0;
    for (int32_t l : legs.select(str("ref"), decimal(cobj), INT_MAX, 0, false))
        if (legs.get(l, str("state")) != c_terminated) n++;
    return n;
}

}  // namespace

// Refusals, a cell phone caller taken by check_cell_caller and calls to an extension all end in
// false. Only the path through welcome can answer true, and night service or a direct name search
// makes that false as well.
bool attendant::new_call(int called, bool attendant_flag) {
    if (!cobj || !cobjs.has_row(cobj)) return false;
    // A connected caller routed on (after a transfer, say) hears a refusal
    // instead of losing the call: the state is taken before it is reset.
    bool was_connected = cobjs.get(cobj, str("state")) == c_connected;
    // A call routed on may still have legs and a dialog timer from its earlier handling. Both are
    // removed before the dialogue starts, so that an old timer or leg cannot act on the new one.
    cobj_drop_other_legs(cobj, leg);
    srv_clear_dialog_timeout(call_id);
    cobj_set_state(cobj, c_idle);
    str number = caller_global_number(cobj, domain);
    // A caller without a number is on no list (an entry without a number
    // would otherwise refuse every such caller).
    if (!number.empty() && adrbook_number_type(called, number, domain) == c_black) {
        log_app(5, str::format("Attendant: Caller %s is on black list, dropping the call", number));
        // The notice goes to the called extension when there is one. For called 0 or another kind
        // of account it goes to the domain.
        if (called && is_extension(called)) send_extension_blacklist_email(called, cobj, number);
        else send_domain_blacklist_email(cobj, number, domain);
        cobj_set_state(cobj, c_idle);
        cobj_terminate(cobj, 486, c_black_listed);
        return false;
    }
    dialled = called ? get_user_name(called) : str();
    // The members were loaded from the row and may hold an earlier dialogue. Clearing them here
    // makes the destructor write the cleared values back.
    redirect_to = recording = candidates = name_digits = str();
    target = spare = loops = 0;
    // This comes before set_first_language because check_cell_caller may fill an empty "lang" with
    // the language of the phone's owner.
    if (attendant_flag && check_cell_caller()) return false;
    set_first_language();
    if (called == 0) return welcome(true);
    int caller_ext = legs.get(leg, str("ext")).to_int();
    // A caller without an extension has caller_ext 0 and skips the permission check, which applies
    // between extensions only.
    if (caller_ext && !account_permits(called, caller_ext, str("pcall"), true)) {
        if (was_connected) {
            set_state(str("pdenied"));
        } else {
            cobj_set_state(cobj, c_idle);
            cobj_terminate(cobj, 403, c_forbidden);
        }
        return false;
    }
    target = called;
    call_target();
    return false;
}

// The auto attendant's own dialogue starts: night service, name search or
// the welcome (after ringback for a trunk caller).
bool attendant::welcome(bool fax_by_menu) {
    // Night service is asked first, since a call it takes must get no welcome and no timers from
    // here.
    if (check_night_service()) return false;
    if (fax_by_menu) fax_detection_by_menu();
    if (settings && attendants.get(settings, str("name_trigger")).equals_nocase("start")) {
        name_digits = str();
        set_state(str("search_name"));
        return false;
    }
    arm_hangup_timer();
    cobj_set_state(cobj, c_connected);
    // A trunk caller starts in "wait", where state_prompts may arm the "wait" timer. When that
    // timer fires, on_timeout enters "welcome" and sets the "dt" segment. Other callers start in
    // "welcome" at once, so their segment is set here.
    if (legs.get(leg, str("trunk")).to_int()) {
        state = str("wait");
    } else {
        state = str("welcome");
        cobj_set_segment(cobj, str("dt"));
    }
    play(state_prompts());
    return true;
}

void attendant::start(const str& text, bool flag) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    cobj_drop_other_legs(cobj, leg);
    srv_clear_dialog_timeout(call_id);
    cobj_set_state(cobj, c_idle);
    dialled = text;
    redirect_to = recording = candidates = name_digits = str();
    target = spare = loops = 0;
    if (flag && check_cell_caller()) return;
    set_first_language();
    // A text names the target and goes straight to call_target. An empty text opens the
    // attendant's dialogue, without the fax_detection_by_menu step that new_call asks for.
    if (!dialled.empty()) {
        target = find_user(domain, dialled, false);
        call_target();
        return;
    }
    welcome(false);
}

void attendant::on_ringing(const str& responding_call_id) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    srv_set_dialog_timeout(responding_call_id, str(), str("timeout"), str());
    // A call object that is already connected keeps its state: a caller who has been answered, by
    // the cell phone menu for example, is not set back to alerting.
    if (!is_connected_state(cobjs.get(cobj, str("state")))) cobj_set_state(cobj, c_alerting);
    // Only "noise" changes. When a second phone rings, the state is already "ringing", and
    // entering it again would restart its prompts. States such as "ask3" keep their own prompts
    // while the phones ring.
    if (state == "noise") set_state(str("ringing"));
}

bool attendant::on_answer(const str& answering_call_id) {
    srv_clear_dialog_timeout(answering_call_id);
    int answering = answering_call_id.empty() ? 0 : legs.find(str("id"), answering_call_id);
    // With no known leg or call object there is nothing to announce, so the dispatcher is left to
    // connect the legs.
    if (!answering || !cobj || !cobjs.has_row(cobj)) return true;
    // In "ask3" the called person first hears who is calling. The first leg to answer wins and the
    // other called legs are ended. It gets the intercept prompt, and false keeps the dispatcher
    // from joining it to the caller before a decision is made in "ask4".
    if (state == "ask3") {
        for (int32_t other : legs.select(str("ref"), decimal(cobj), INT_MAX, 0, false))
            if (other != answering && other != leg) leg_terminate(cobj, other, 1487, c_request_terminated);
        answer_leg_with_prompt(answering, intercept_prompt());
        set_state(str("ask4"));
        return false;
    }
    set_state(str("connected"));
    return true;
}

void attendant::on_eof() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    // The end of a prompt moves the dialogue on. Each branch picks the next state from the current
    // one, and set_state then plays the prompts whose end leads back here.
    if (state == "welcome") {
        // The operator timeout starts only now, when the welcome has been heard, and dialled is
        // emptied so that the next key begins a new number.
        arm_operator_timeout();
        dialled = str();
        set_state(str("ask_extension"));
    } else if (state == "ask_extension") {
        // An empty welcome_loop repeats the question without limit. Otherwise loops counts the
        // times the question ended: with "2", the first end gives 1 and plays the welcome again,
        // the second gives 2 and arms the operator step instead.
        str limit = attendants.get(settings, str("welcome_loop"));
        if (limit.empty()) {
            set_state(state);
        } else {
            loops++;
            if (loops == limit.to_int()) arm_operator_after_prompt();
            else set_state(str("welcome"));
        }
    } else if (state == "ringing" || state == "noise" || state == "search_name" || state == "select_name" ||
               state == "ask3" || state == "ask4" || state == "ask_cb" || state == "ask_cb2" ||
               state == "cell_calling" || state == "wait") {
        // Entering the same state again replays its prompts, so ringback, music or a question goes
        // on until a key, an answer or a timer changes the state.
        set_state(state);
    } else if (state == "callback_active") {
        reject_busy();
    } else if (state == "redirecting") {
        log_app(5, str::format("Attendant: Redirecting to %s", redirect_to));
        sip_uri uri = build_request_uri(redirect_to, domain);
        fax_detection_off();
        // The target is the account the redirected call is made for. cobj is set to 0 before the
        // routing call, because the next handler writes its own columns into the same row.
        int from = target;
        int handed = cobj;
        cobj = 0;
        cobj_route_to_destination(from, handed, uri, str());
    } else if (state == "busy" || state == "no_answer" || state == "not_existing" || state == "blocked") {
        dialled = str();
        // With an attendants row the caller came through the auto attendant and may try another
        // extension. On a direct call settings is 0, there is no menu to return to, and the call
        // ends.
        if (settings) set_state(str("ask_extension"));
        else reject_busy();
    } else if (state == "name_not_existing") {
        set_state(str("search_name"));
    } else if (state == "say_name") {
        call_dialled(dialled);
    } else if (state == "ask1") {
        set_state(str("ask2"));
    } else if (state == "say_ip" || state == "say_ver") {
        dialled = str();
        set_state(str("ask_extension"));
    } else if (state == "restore") {
        // The call is ended before the action runs, and this branch is reached only when the
        // announcement has finished playing.
        reject_busy();
        restore_reboot_action();
    } else if (state == "read_balance") {
        set_state(str("cell_calling"));
    } else {
        log_app(0, str::format("Attendant: Illegal state %s", state));
    }
}

// The "mailbox", "noanswer" and "extension" steps leave the called person
// alone while a recorded name is being announced to them.
void attendant::on_timeout(const str& kind, const str& data) {
    log_app(8, str::format("Attendant: Timeout (%s)", kind));
    if (!cobj || !cobjs.has_row(cobj)) return;
    if (kind == "press") {
        // The data armed with the "press" timer is handled as if the caller had pressed that key,
        // so a pause in dialling takes the same path as a real key.
        on_dtmf(data);
    } else if (kind == "timeout" || kind == "loopout") {
        reject_busy();
    } else if (kind == "cell") {
        if (!target) return;
        for (int32_t row : cells.select(str("user"), decimal(target), INT_MAX, 0, false))
            call_cell_number(cells.get(row, str("number")));
    } else if (kind == "extension") {
        if (state == "ask4") return;
        // The forward is read before the ringing legs are dropped. With no usable forward the step
        // returns early and the phones go on ringing.
        str cfn = canonical_forward(str("cfn"));
        if (cfn.empty()) return;
        stop_and_drop_others();
        redirect(cfn);
    } else if (kind == "noanswer") {
        if (state == "ask4") return;
        stop_and_drop_others();
        // Three outcomes are tried in order: the camp-on offer in "ask_cb2", then the "cfn"
        // forward, then the "no_answer" announcement or a 408. The offer needs a connected call,
        // because the caller has to answer it with a key.
        if (camp_on_allowed(cobj, leg, domain, target)) {
            cobj_set_state(cobj, c_connected);
            set_state(str("ask_cb2"));
            return;
        }
        str cfn = canonical_forward(str("cfn"));
        if (!cfn.empty()) redirect(cfn);
        else announce_or_reject(str("no_answer"), 408, c_request_timeout);
    } else if (kind == "mailbox") {
        if (state == "ask4") return;
        // The step can run twice. A leg with symbol "3" has an announcement playing: the first run
        // only changes the symbol to "3 mailbox". attendant_mailbox_marker_eof runs this timeout
        // again when playback ends, and the second word then lets it pass. With an empty symbol
        // the step goes on at once.
        str symbol = legs.get(leg, str("symbol"));
        str key = symbol.word(0, ' ');
        if (!key.empty() && symbol.word(1, ' ') != "mailbox") {
            // The voicemail step follows when the leg's announcement ends.
            legs.set(leg, str("symbol"), key + str(" mailbox"), true, true);
            return;
        }
        stop_and_drop_others();
        if (camp_on_allowed(cobj, leg, domain, target)) {
            cobj_set_state(cobj, c_connected);
            set_state(str("ask_cb2"));
        } else if (target && mailbox_enabled(target)) {
            to_mailbox(str("no-answer"));
        }
    } else if (kind == "operator") {
        stop_and_drop_others();
        // Only the first word of the operator column is dialled, so "100 200" calls 100.
        str destination = attendants.get(settings, str("operator")).word(0, ' ');
        if (destination.empty()) {
            // The operator was taken away after the timer was armed.
            reject_busy();
            return;
        }
        sip_uri uri = build_request_uri(destination, domain);
        fax_detection_off();
        // cobj is 0 by the time the row's "to" is read for the routing call, so the copy in handed
        // is used for both.
        int handed = cobj;
        cobj = 0;
        cobj_route_to_destination(account, handed, uri, cobjs.get(handed, str("to")));
    } else if (kind == "wait") {
        // The order matters: set_state chooses a time segment itself, and "dt" has to be the one
        // that remains.
        set_state(str("welcome"));
        cobj_set_segment(cobj, str("dt"));
    }
}

// --- Reaching a person: intercom, cell phones, responses, mailbox ----------

void attendant::begin_target_call(const str& extension) {
    // This is the common start of intercom_call and call_cells. It does not reset target, so both
    // set it right after this call, before anything uses it.
    cobj_drop_other_legs(cobj, leg);
    srv_clear_dialog_timeout(call_id);
    cobj_set_state(cobj, c_idle);
    dialled = extension;
    redirect_to = recording = candidates = name_digits = str();
    spare = loops = 0;
}

void attendant::intercom_call(const str& extension) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    begin_target_call(extension);
    target = find_user(domain, extension, false);
    if (!target) {
        set_state(str("not_existing"));
        return;
    }
    // The checks run from the most to the least specific refusal: unknown number, no free call, do
    // not disturb, no registered phone. The caller therefore hears the first reason that applies.
    if (!extension_can_take_call(target, true, true)) {
        log_app(5, str::format("Extension %s has already maximum number of calls", extension));
        on_busy();
        return;
    }
    int caller_ext = legs.get(leg, str("ext")).to_int();
    if (is_dnd_for_caller(target, caller_ext)) {
        on_unavailable();
        return;
    }
    // The phones are those of the hot desk user, while the call still belongs to target: the "to"
    // address and the ringing legs carry target.
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(target), str());
    if (regs.empty()) {
        on_unavailable();
        return;
    }
    str to = target_name_addr(target, cobjs.get(cobj, str("to")));
    cobjs.set(cobj, str("to"), to, true, true);
    bool secure = legs.get(leg, str("sec")) == "true";
    str picture = caller_ext ? get_extension_setting(caller_ext, str("picture")) : str();
    // A phone answers by itself only when it is the one device.
    str info = regs.size() == 1 ? call_info_auto_answer : str();
    cobj_ring_registrations(regs, cobj, leg, cobjs.get(cobj, str("from")), to, 0, target, secure, info, picture, false);
    // "noise" is entered only after the legs were created. The first 180 or 183 then turns it into
    // "ringing" through on_ringing.
    set_state(str("noise"));
}

void attendant::call_cells(const str& extension) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    begin_target_call(extension);
    target = find_user(domain, extension, false);
    if (!target) {
        set_state(str("not_existing"));
        return;
    }
    cobjs.set(cobj, str("to"), target_name_addr(target, str()), true, true);
    srv_set_dialog_cid(call_id, cobjs.get(cobj, str("to")), cobjs.get(cobj, str("from")), false);
    if (!extension_can_take_call(target, true, true)) {
        log_app(5, str::format("Extension %s has already maximum number of calls", extension));
        on_busy();
        return;
    }
    if (is_dnd_for_caller(target, legs.get(leg, str("ext")).to_int())) {
        on_unavailable();
        return;
    }
    std::vector<int32_t> rows = cells.select(str("user"), decimal(target), INT_MAX, 0, false);
    if (rows.empty()) {
        on_unavailable();
        return;
    }
    // Every cell phone of the extension is dialled at once. A number that cannot be dialled does
    // not stop the others, and redirect_to ends up with the last number tried.
    for (int32_t row : rows) call_cell_number(cells.get(row, str("number")));
}

bool attendant::call_cell_number(const str& number) {
    redirect_to = number;
    if (!cobj || number.empty()) return false;
    int new_leg = 0;
    // INT_MIN is passed for a fresh call. The retry in on_forward_response passes the "prio" of
    // the failed leg in the same place.
    if (cobj_dial_number(new_leg, cobj, leg, target, number, get_extension_setting(target, str("cell_conn")),
                         INT_MIN) != 0)
        return false;
    // The leg carries target as its "ext". on_forward_response reads it back to learn whose phone
    // failed and whose mailbox may take the call.
    legs.set(new_leg, str("ext"), decimal(target), true, true);
    notify_account_watchers(target, 0);
    return true;
}

void attendant::on_forward_response(int code, const str& responding_call_id, const str& contact) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    int failed = responding_call_id.empty() ? 0 : legs.find(str("id"), responding_call_id);
    if (failed) {
        // Only a leg that went out over a trunk is tried again. When another dial succeeds, the
        // failure is not reported to the caller and the new leg takes over. A registered phone has
        // trunk 0 and goes on to the checks below.
        int trunk = legs.get(failed, str("trunk")).to_int();
        str number = legs.get(failed, str("number"));
        if (trunk && trunk_failover_allowed(trunk, code, number)) {
            int new_leg = 0;
            if (cobj_dial_number(new_leg, cobj, leg, target, number, get_extension_setting(target, str("cell_conn")),
                                 legs.get(failed, str("prio")).to_int()) == 0) {
                legs.set(new_leg, str("ext"), decimal(target), true, true);
                notify_account_watchers(target, 0);
                return;
            }
        }
    }
    // Other devices are still ringing: they decide.
    if (live_legs(cobj) != 2) return;
    srv_clear_dialog_timeout(responding_call_id);
    int extension = failed ? legs.get(failed, str("ext")).to_int() : 0;
    // A redirection counts only with a Contact. Without one, a 3xx is handled below like any other
    // failure that is not 486.
    if (code >= 300 && code <= 399 && !contact.empty()) {
        sip_address address(contact);
        int found = 0, found_domain = 0;
        find_user_by_uri(address.uri(), found, found_domain);
        str user = address.uri().get_user();
        str govm = domains.get(domain, str("code_govm"));
        // Only a Contact within the call's own domain is followed; a phone that points elsewhere
        // counts as unavailable.
        if (found_domain && found_domain == domain && !user.empty()) {
            // A phone that redirects to its own extension would be rung again in a circle, so the
            // call goes to that extension's mailbox. The domain's code_govm code has the same
            // effect, and any other user part is dialled by redirect.
            if (found && found == extension && mailbox_enabled(extension)) {
                target = extension;
                to_mailbox(str("user-busy"));
            } else if (!govm.empty() && user == govm && extension && mailbox_enabled(extension)) {
                target = extension;
                to_mailbox(str("user-busy"));
            } else {
                redirect(user);
            }
        } else {
            on_unavailable();
        }
        return;
    }
    if (code == 486) on_busy();
    else on_unavailable();
}

bool attendant::check_cell_caller() {
    // A leg that already has an extension needs no lookup by cell phone number.
    if (legs.get(leg, str("ext")).to_int()) return false;
    str number = caller_global_number(cobj, domain);
    if (number.empty()) return false;
    int owner = find_account_by_cell(domain, number);
    if (!owner) return false;
    target = owner;
    if (get_extension_setting(owner, str("mb_pin")).empty()) return false;
    // The language is set before the "no_vpa" check, so a caller who is turned away there still
    // hears the attendant in the owner's language.
    if (cobjs.get(cobj, str("lang")).empty())
        cobjs.set(cobj, str("lang"), get_user_web_language(owner), true, true);
    if (get_extension_setting(owner, str("no_vpa")) == "true") {
        log_app(7, str::format("Received call from cell phone %s, but VPA is turned off for extension %s", number,
                               get_user_address(owner)));
        return false;
    }
    // From here on the leg counts as the owner's extension, and later steps that read "ext", such
    // as the do-not-disturb check, treat the caller as that extension.
    legs.set(leg, str("ext"), decimal(owner), false, true);
    arm_hangup_timer();
    cobj_set_state(cobj, c_connected);
    log_app(5, str::format("Received call from cell phone %s, extension %s", number, get_user_address(owner)));
    set_state(str("cell_calling"));
    return true;
}

void attendant::to_mailbox(const str& reason) {
    if (!cobj) return;
    // The row number is kept in handed and cobj is cleared first. Otherwise the destructor could
    // write this object's columns over those that cobj_set_ivr prepares for the mailbox. Type and
    // diversion are stored before the mailbox handler starts on the row.
    int handed = cobj;
    cobj = 0;
    log_app(7, str::format("Attendant: Call %d to the mailbox of %s (%s)", handed, get_user_name(target), reason));
    cobj_set_ivr(handed, target, c_type_mailbox);
    cobj_set_diversion(handed, target, reason);
    mailbox(handed, 0).start(false);
}
