/*
 * Turns the responses of called legs into call progress: ringing is passed to the caller, an
 * answer joins two legs and ends the others, a failure ends one leg or the whole call.
 * cobj_on_dialog_response drops late and stray responses and sorts the rest by code; the branches
 * do the general thing only when the installed handler of the call's type returns false. All state
 * is in the legs and cobjs rows, which a handler may change or remove, so rows are checked again
 * after such calls. Recording on answer is driven by small tables, one per kind of call.
 */
#include "calls/call_progress.h"

#include "config/call_columns.h"
#include "calls/call_events.h"
#include "calls/call_ivr.h"
#include "calls/call_listeners.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "calls/leg_state.h"
#include "calls/leg_termination.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "link/media_topology_commands.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"

namespace {

// 0 stands for both no leg and a leg without an extension.
int leg_account(int leg) { return leg > 0 ? legs.cell(leg, call_column::ext).to_int() : 0; }

// One row of the automatic recording on answer: which leg, whose rule, the
// direction letter and whether the answering member's name goes with it.
struct recording_row {
    bool primary_leg;       // else the responding leg
    bool service_account;   // cobjs.iu, else legs.ext of the recorded leg
    // Read from the account's own record; domain_column counts only when that holds neither "true"
    // nor "false".
    const char* account_column;
    const char* domain_column;
    const char* letter;
    bool member_name;       // get_user_name (cobjs.ia)
};

// Each side is judged by its own extension's rule, so one answer can start two recordings, one or
// none.
const recording_row attendant_rows[] = {
    {true, false, "rec_internal", "rec_internal", "o", false},
    {false, false, "rec_extension", "rec_extension", "i", false},
};
// Only the caller's row differs from an ordinary external call; the answering leg stays under
// rec_external.
const recording_row extcall_911_rows[] = {
    {true, false, "rec_911", "rec_911", "o", false},
    {false, false, "rec_external", "rec_external", "i", false},
};
const recording_row extcall_rows[] = {
    {true, false, "rec_external", "rec_external", "o", false},
    {false, false, "rec_external", "rec_external", "i", false},
};
// The rule is that of the group in cobjs.iu, so iu must still be set when the recording is
// decided.
const recording_row hunt_rows[] = {{true, true, "rec", "rec_hunt", "i", true}};
const recording_row acd_rows[] = {{true, true, "rec", "rec_acd", "i", true}};

template <size_t N>
void record_on_answer(const recording_row (&rows)[N], int cobj, int primary, int responding) {
    int domain = cobjs.cell(cobj, call_column::domain).to_int();
    for (const recording_row& row : rows) {
        int leg = row.primary_leg ? primary : responding;
        int account = row.service_account ? cobjs.cell(cobj, call_column::iu).to_int() : leg_account(leg);
        // Without an account the row is skipped before the domain's rule is looked at, so a domain
        // default alone does not record an unknown party.
        if (account == 0 || !recording_rule_enabled(account, str(row.account_column), domain, str(row.domain_column)))
            continue;
        str member;
        if (row.member_name) {
            int answered_by = cobjs.cell(cobj, call_column::ia).to_int();
            if (answered_by != 0) member = get_user_name(answered_by);
        }
        cobj_start_recording(cobj, leg, account, str(row.letter), member);
    }
}

void on_provisional(int cobj, int primary, const str& primary_id, int leg, const str& type,
                    const dialog_response_event& event) {
    leg_set_state(leg, c_alerting);
    // The group types that keep the caller's music while a member rings.
    if (type != c_type_acd && type != c_type_caller && type != c_type_hoot)
        srv_set_moh_file(primary_id, str(), 0, -512);
    // A type with a ringing of its own (the attendant, external calls, the
    // groups) tells the caller itself; any other caller hears ring-back.
    if (call_type_ringing(cobj, type, event.call_id, event.has_sdp)) return;
    // The code decides the text sent with it: 180 goes out as ringing, any other as session
    // progress.
    int code = ring_response_code(primary);
    srv_set_dialog_state(primary, primary_id, c_file_ringback, true, false, false, str(), true, code,
                         code == 180 ? c_180_ringing : c_session_progress, str(), false);
}

// The called party must press its key first: it hears who calls and which
// key to press, in a loop, and nothing is connected or charged yet.
void ask_for_confirmation(int cobj, int primary, const str& primary_id, int leg, const str& key,
                          const dialog_response_event& event) {
    if (log_enabled(LOG_SIP, 8)) write_log(LOG_SIP, 8, str("Connect ignored, waiting for confirmation key"), str::null);
    str list = confirmation_prompt(cobj, primary, key);
    // The prompt goes to the called leg; primary_id only serves to expand the file list.
    srv_set_dialog_state(leg, event.call_id, expand_audio_file_list(primary_id, list), true, false, false, str(), true,
                         200, c_ok, str(), false);
}

void on_answer(int cobj, int primary, const str& primary_id, int leg, const str& type,
               const dialog_response_event& event) {
    // Only the first answer sets the time; a later 2xx keeps it. A filled connect also makes
    // cobj_on_dialog_response ignore failures of this leg, even while the confirmation key is
    // awaited.
    if (legs.cell(leg, call_column::connect).empty())
        legs.set(leg, call_column::connect, timestamp::now().to_text(), true, true);
    // Only the first word of symbol is the key; an empty symbol means no confirmation is wanted.
    str key = legs.get(leg, call_column::symbol).word(0, ' ');
    if (!key.empty()) {
        ask_for_confirmation(cobj, primary, primary_id, leg, key, event);
        return;
    }
    if (!primary_id.empty()) srv_set_moh_file(primary_id, str(), 0, -512);
    if (!call_type_answered(cobj, primary, primary_id, leg, type, event)) {
        // Account 0 empties iu, so the call leaves its service account and that account's watchers
        // are told.
        cobj_set_ivr(cobj, 0, type);
        cobj_connect_answer(cobj, primary, primary_id, leg, event, false);
    }
    // Charging starts with the answer whatever the type's operation said.
    charge_step(cobj, primary, primary_id, legs.get(leg, call_column::cc), true);
}

void on_failure(int cobj, int leg, const str& type, const dialog_response_event& event) {
    // Two rows are the caller and the failed leg. With a caller and two forks the count is 3, so
    // the first failure ends only its own leg and the other fork rings on.
    if (!call_type_failed(cobj, type, event) && legs.count(call_column::ref, decimal(cobj)) <= 2)
        cobj_terminate(cobj, event.code, event.explanation);
    // The handler or cobj_terminate may have removed the row already. The leg ends as busy
    // whatever code came in.
    if (legs.has_row(leg)) leg_terminate(cobj, leg, 486, c_busy);
}

}  // namespace

bool domain_has_call_codes(int row) {
    if (row <= 0 || !domains.has_row(row)) return false;
    return !domains.get(row, str("record_start")).empty() || !domains.get(row, str("park_call")).empty() ||
           !domains.get(row, str("end_call")).empty();
}

// Joins two legs in a fixed order: music cleared on both, then the 200 states if wanted, then the
// media connection.
void connect_legs(const str& a, const str& b, bool send_ok, bool analyse_a) {
    srv_set_moh_file(b, str(), 0, -512);
    srv_set_moh_file(a, str(), 0, -512);
    bool analyse_b = false;
    // An empty id is not looked up, since legs still waiting for their number have an empty id too
    // and a stranger's leg could match.
    int leg_a = a.empty() ? 0 : legs.find(call_column::id, a);
    int leg_b = b.empty() ? 0 : legs.find(call_column::id, b);
    // The domain comes from a's call object alone; if a is unknown, analyse_a stays as passed and
    // b is not analysed.
    int cobj = leg_a > 0 ? legs.cell(leg_a, call_column::ref).to_int() : 0;
    int domain = cobj > 0 ? cobjs.cell(cobj, call_column::domain).to_int() : 0;
    if (domain_has_call_codes(domain)) {
        analyse_b = leg_b > 0 && legs.cell(leg_b, call_column::ext).to_int() != 0;
        // Overrides the caller's choice in both directions: with call codes in the domain, a leg
        // is analysed exactly when it has an extension.
        analyse_a = leg_a > 0 && legs.cell(leg_a, call_column::ext).to_int() != 0;
    }
    if (send_ok) {
        srv_set_dialog_state(leg_b > 0 ? leg_b : 0, b, str(), false, false, false, str(), analyse_b, 200, c_ok, str(),
                             false);
        srv_set_dialog_state(leg_a > 0 ? leg_a : 0, a, str(), false, false, false, str(), analyse_a, 200, c_ok, str(),
                             false);
    }
    srv_connect_calls(b, a);
}

void cobj_connect_answer(int cobj, int primary, const str& primary_id, int answering,
                         const dialog_response_event& event, bool analyse_caller) {
    int caller = leg_account(primary);
    if (caller != 0) set_extension_setting(caller, str("call_return"), str());
    // A timer still armed on the caller's dialog would otherwise reach cobj_on_dialog_timeout in
    // the middle of the answered call.
    srv_clear_dialog_timeout(primary_id);
    // Ends the forks that lost: with primary leg 4 and forks 5 and 6, an answer from 6 terminates
    // only 5.
    for (int other : legs.select(call_column::ref, decimal(cobj), 2147483647, 0, false))
        if (other != primary && other != answering) leg_terminate(cobj, other, 1487, c_request_terminated);
    connect_legs(primary_id, event.call_id, true, analyse_caller);
}

// Types not named here start no recording.
void cobj_record_on_answer(int cobj, int primary, int responding) {
    str type = cobjs.get(cobj, call_column::type);
    if (type == c_type_attendant) {
        record_on_answer(attendant_rows, cobj, primary, responding);
    } else if (type == c_type_extcall) {
        // The emergency test needs an account on the caller's leg.
        bool emergency = leg_account(primary) != 0 && cobjs.get(cobj, call_column::priority) == "911";
        if (emergency) record_on_answer(extcall_911_rows, cobj, primary, responding);
        else record_on_answer(extcall_rows, cobj, primary, responding);
    } else if (type == c_type_hunt) {
        record_on_answer(hunt_rows, cobj, primary, responding);
    } else if (type == c_type_acd) {
        record_on_answer(acd_rows, cobj, primary, responding);
    }
}

// The account's setting has three values: "true" and "false" decide at once, anything else, such
// as empty, leaves it to the domain. An account set to "false" is thus not recorded even where the
// domain says "true".
bool recording_rule_enabled(int account, const str& account_column, int domain, const str& domain_column) {
    if (account != 0) {
        // users.id is the row in the table that users.type names; with another type, value stays
        // empty and the domain decides.
        int record = users.get(account, str("id")).to_int();
        str type = users.get(account, str("type"));
        str value;
        if (type == "extensions") value = extensions.get(record, account_column);
        else if (type == "acds") value = acds.get(record, account_column);
        else if (type == "hunts") value = hunts.get(record, account_column);
        if (value == "true") return true;
        if (value == "false") return false;
    }
    return domains.get(domain, domain_column) == "true";
}

void cobj_on_dialog_response(const dialog_response_event& event) {
    if (event.call_id.empty()) return;
    int leg = legs.find(call_column::id, event.call_id);
    if (leg <= 0) return;
    // A fork that lost may still answer late; letting its 200 through would connect it over the
    // winner.
    if (legs.get(leg, call_column::state) == c_terminated) return;
    int cobj = legs.cell(leg, call_column::ref).to_int();
    // A call object already gone counts as none: its leg is on its way out.
    if (cobj <= 0 || !cobjs.has_row(cobj)) return;
    int primary = cobjs.cell(cobj, call_column::leg).to_int();
    if (leg == primary) {
        if (log_enabled(LOG_SIP, 1)) write_log(LOG_SIP, 1, str("Received response for primary call"), str::null);
        return;
    }
    if (event.code >= 300 && !legs.cell(leg, call_column::connect).empty()) {
        // The leg has answered: a failure now ends a request inside its
        // dialog (a relayed re-INVITE the far phone refused or never
        // answered), not the call. The leg's own end comes as DialogHangup.
        if (log_enabled(LOG_SIP, 7))
            write_log(LOG_SIP, 7,
                      str::format("Response %d to %s on answered call %s does not end it", event.code,
                                  event.method, event.call_id),
                      str::null);
        return;
    }
    str type = cobjs.get(cobj, call_column::type);
    str primary_id = primary > 0 ? legs.get(primary, call_column::id) : str();
    // Codes below 180, such as 100, match no branch and change nothing.
    if (event.code >= 180 && event.code <= 199) on_provisional(cobj, primary, primary_id, leg, type, event);
    else if (event.code >= 200 && event.code <= 299) on_answer(cobj, primary, primary_id, leg, type, event);
    else if (event.code >= 300) on_failure(cobj, leg, type, event);
}
