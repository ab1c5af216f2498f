#include "groups/call_types.h"

#include "calls/call_ivr.h"
#include "calls/call_progress.h"
#include "config/call_columns.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/recording_paths.h"
#include "config/table.h"
#include "groups/group_handlers.h"
#include "messaging/account_events.h"
#include "messaging/mailbox.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/extcall.h"
#include "voice/attendant.h"
#include "voice/service_handlers.h"
#include "calls/spoken_prompts.h"
#include "groups/starcode.h"

namespace {

int primary_account(int primary) { return primary > 0 ? legs.cell(primary, call_column::ext).to_int() : 0; }

// The caller's name for the called party that must confirm: the recorded
// name or the account's number spoken, or the From's number for a caller
// without account.
str caller_name_prompt(int cobj, int primary) {
    int account = primary_account(primary);
    if (account != 0) {
        if (is_extension(account) && get_extension_setting(account, str("name_use")).equals_nocase("true"))
            return name_recording_path(account);
        return speak_digits(get_user_name(account));
    }
    sip_address from(cobjs.get(cobj, call_column::from));
    return speak_phone_number(from.uri().get_user());
}

}  // namespace

bool call_type_on_ringing(int cobj, const str& type, const str& call_id, bool has_sdp) {
    if (type == c_type_attendant) attendant(cobj, 0).on_ringing(call_id);
    else if (type == c_type_extcall) extcall(cobj, 0).on_ringing(call_id, has_sdp);
    else if (type == c_type_hunt) hunt(cobj, 0).on_ringing();
    else if (type == c_type_acd) acd(cobj, 0).on_alerting();
    else if (type == c_type_hoot) hoot(cobj, 0).on_ringing();
    else if (type == c_type_caller) return true;
    else return false;
    return true;
}

bool call_type_on_answer(int cobj, int primary, const str& primary_id, int leg, const str& type,
                         const dialog_response_event& event) {
    if (type == c_type_hoot) {
        hoot(cobj, 0).on_answer(event.call_id);
    } else if (type == c_type_attendant) {
        if (attendant(cobj, 0).on_answer(event.call_id)) {
            cobj_connect_answer(cobj, primary, primary_id, leg, event, false);
            cobj_record_on_answer(cobj, primary, leg);
        }
    } else if (type == c_type_extcall) {
        bool analyse = extcall(cobj, 0).on_answer();
        cobj_set_ivr(cobj, 0, type);
        cobj_connect_answer(cobj, primary, primary_id, leg, event, analyse);
        cobj_record_on_answer(cobj, primary, leg);
    } else if (type == c_type_hunt) {
        if (hunt(cobj, 0).on_connected(event.call_id)) {
            cobj_connect_answer(cobj, primary, primary_id, leg, event, false);
            cobj_record_on_answer(cobj, primary, leg);
            notify_account_watchers(cobjs.cell(cobj, call_column::iu).to_int(), 0);
        }
    } else if (type == c_type_acd) {
        if (acd(cobj, 0).on_connected(event.call_id)) {
            cobj_connect_answer(cobj, primary, primary_id, leg, event, false);
            cobj_record_on_answer(cobj, primary, leg);
            notify_account_watchers(cobjs.cell(cobj, call_column::iu).to_int(), 0);
        }
    } else if (type == c_type_caller) {
        caller(cobj, 0).on_answer(event.call_id);
    } else {
        return false;
    }
    return true;
}

bool call_type_on_failure(int cobj, const str& type, const dialog_response_event& event) {
    if (type == c_type_attendant) attendant(cobj, 0).on_forward_response(event.code, event.call_id, event.redirect);
    else if (type == c_type_hunt) hunt(cobj, 0).on_member_failure(event.code, event.call_id);
    else if (type == c_type_acd) acd(cobj, 0).on_leg_failure(event.code, event.call_id);
    else if (type == c_type_hoot) hoot(cobj, 0).on_failure(event.code, event.call_id, str());
    else if (type == c_type_extcall) extcall(cobj, 0).on_failure(event.code, event.explanation, event.call_id);
    else if (type == c_type_caller) caller(cobj, 0).on_failure(event.code, event.call_id, event.redirect);
    else return false;
    return true;
}

bool call_type_on_hangup(int cobj, const str& type, bool primary) {
    if (type == c_type_mailbox) {
        mailbox(cobj, 0).on_hangup();
    } else if (type == c_type_attendant) {
        attendant(cobj, 0).on_hangup(primary);
    } else if (type == c_type_conference) {
        conference(cobj, 0).on_hangup(primary);
    } else if (type == c_type_orbit) {
        orbit(cobj, 0).on_hangup();
    } else if (type == c_type_extcall) {
        extcall(cobj, 0).on_hangup(primary);
    } else if (type == c_type_hoot) {
        hoot(cobj, 0).on_hangup(primary);
    } else if (type == c_type_hunt) {
        hunt(cobj, 0).on_hangup(primary);
    } else if (type == c_type_acd) {
        acd(cobj, 0).on_hangup(primary);
    } else {
        return false;
    }
    return true;
}

void call_type_on_dtmf(int cobj, const str& type, const str& key) {
    if (type == c_type_mailbox) mailbox(cobj, 0).on_dtmf(key);
    else if (type == c_type_attendant) attendant(cobj, 0).on_dtmf(key);
    else if (type == c_type_acd) acd(cobj, 0).on_dtmf(key);
    else if (type == c_type_starcode) starcode(cobj).on_dtmf(key);
    else if (type == c_type_conference) conference(cobj, 0).on_dtmf(key);
    else if (type == c_type_orbit) orbit(cobj, 0).on_dtmf(key);
    else if (type == c_type_srvflag) srvflag(cobj, 0).on_dtmf(key);
    else if (type == c_type_ivrnode) ivrnode(cobj, 0).on_dtmf(key);
    else if (type == c_type_extcall) extcall(cobj, 0).on_dtmf(key);
    else if (type == c_type_caller) caller(cobj, 0).on_dtmf(key);
}

void call_type_on_callee_dtmf(int cobj, const str& type, const str& call_id, const str& key) {
    if (type == c_type_attendant) attendant(cobj, 0).on_callee_dtmf(call_id, key);
}

bool call_type_on_hold(int cobj, const str& type, bool primary) {
    if (type == c_type_acd) return acd(cobj, 0).is_connected();
    if (type == c_type_hunt) return hunt(cobj, 0).on_hold();
    if (type == c_type_hoot) return hoot(cobj, 0).on_hold(primary);
    if (type == c_type_attendant) return attendant(cobj, 0).is_connected();
    if (type == c_type_extcall) return extcall(cobj, 0).on_hold(primary);
    if (type == c_type_caller) return caller(cobj, 0).on_hold(primary);
    if (type == c_type_starcode) return starcode(cobj).on_hold(primary);
    return false;
}

bool call_type_music(int cobj, const str& type, str& source) {
    if (type == c_type_acd) source = acd(cobj, 0).music_source();
    else if (type == c_type_hunt) source = hunt(cobj, 0).hold_music();
    else return false;
    return true;
}

void call_type_on_eof(int cobj, const str& type) {
    if (type == c_type_mailbox) mailbox(cobj, 0).on_eof();
    else if (type == c_type_attendant) attendant(cobj, 0).on_eof();
    else if (type == c_type_hoot) hoot(cobj, 0).on_eof();
    else if (type == c_type_acd) acd(cobj, 0).on_eof();
    else if (type == c_type_conference) conference(cobj, 0).on_eof();
    else if (type == c_type_orbit) orbit(cobj, 0).on_eof();
    else if (type == c_type_starcode) starcode(cobj).on_eof();
    else if (type == c_type_extcall) extcall(cobj, 0).on_eof();
    else if (type == c_type_srvflag) srvflag(cobj, 0).on_eof();
    else if (type == c_type_ivrnode) ivrnode(cobj, 0).on_eof();
    else if (type == c_type_caller) caller(cobj, 0).on_eof();
}

void call_type_on_member_eof(int cobj, const str& type, const str& call_id, int leg) {
    if (type == c_type_attendant) attendant(cobj, 0).replay_intercept(call_id);
    else if (type == c_type_hoot) hoot(cobj, 0).on_member_eof(leg);
}

void call_type_on_timeout(int cobj, const str& type, int leg, const dialog_timeout_event& event) {
    if (type == c_type_attendant) attendant(cobj, 0).on_timeout(event.arg1, event.arg2);
    else if (type == c_type_hunt) hunt(cobj, 0).on_timeout(event.arg1);
    else if (type == c_type_hoot) hoot(cobj, 0).on_timeout(event.arg1, event.arg2);
    else if (type == c_type_extcall) extcall(cobj, 0).on_timeout(event.arg1, event.arg2, leg);
    else if (type == c_type_acd) acd(cobj, 0).on_timeout(event.arg1);
    else if (type == c_type_mailbox) mailbox(cobj, 0).on_timeout(event.arg1, event.arg2);
    else if (type == c_type_caller) caller(cobj, 0).on_timeout(event.arg1, event.arg2);
    else if (type == c_type_ivrnode) ivrnode(cobj, 0).on_timeout(event.arg1, event.arg2);
    else if (type == c_type_orbit) orbit(cobj, 0).on_timeout(event.arg1);
}

void call_type_segment_closed(int cobj, const str& type) {
    if (type == c_type_acd) acd(cobj, 0).on_segment_closed();
}

void call_type_start(int cobj, int account, const str& type) {
    if (type == "extensions") attendant(cobj, 0).new_call(account, false);
    else if (type == "attendants") attendant(cobj, 0).new_call(0, true);
    else if (type == "callingcards") extcall(cobj, 0).start(str());
    else if (type == "hunts") hunt(cobj, 0).on_new_call();
    else if (type == "conferences") conference(cobj, 0).on_new_call();
    else if (type == "orbits") orbit(cobj, 0).on_new_call();
    else if (type == "hoots") hoot(cobj, 0).on_new_call();
    else if (type == "acds") acd(cobj, 0).on_new_call();
    else if (type == "srvflags") srvflag(cobj, 0).on_new_call();
    else if (type == "ivrnodes") ivrnode(cobj, 0).on_new_call(str());
}

void call_type_start_mailbox(int cobj) { mailbox(cobj, 0).start(false); }

void call_type_start_external(int cobj, const str& destination) { extcall(cobj, 0).start(destination); }

void call_type_start_intercom(int cobj, const str& target) { attendant(cobj, 0).intercom_call(target); }

void call_type_start_cell_phones(int cobj, const str& target) { attendant(cobj, 0).call_cells(target); }

void call_type_start_star_code(int cobj, const str& number) { starcode(cobj).on_code(number, false); }

str call_confirmation_prompt(int cobj, int primary, const str& key) {
    return str::format("%s %s %s %s %s", bi_space, caller_name_prompt(cobj, primary), str("$a/aa_trying_to_reach.wav"),
                       press_key_prompt(key), bi_space2);
}
