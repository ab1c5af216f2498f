// The auto attendant's call-type handler ("attendant"): an object built for
// one event from the call object's row (leg 0: the call object's leg), given
// one operation and destroyed. Everything the dialogue keeps between events
// lives in the IVR columns of the `cobjs` row (is, i1 .. i7); the destructor
// writes back the columns that changed and saves the row once.
//
// A method that hands the call object to another handler sets `cobj` to 0,
// so that the destructor leaves the new handler's columns alone.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class attendant {
public:
    attendant(int cobj, int leg);
    ~attendant();
    attendant(const attendant&) = delete;
    attendant& operator=(const attendant&) = delete;

    // --- The object: members loaded from the row -----------------------------
    str call_id;       // legs.id of leg: every link command names it
    int cobj;          // cobjs row; 0 after a hand-over (nothing written back)
    int leg;           // caller's leg: the argument, or cobjs.leg for 0
    int account;       // cobjs.iu: the attendant account, 0 on a direct call
    int domain;        // users.domain of account, else cobjs.domain
    int settings;      // attendants row of the account (0 without one)
    str state;         // cobjs.is
    str dialled;       // word 1 of cobjs.i1: digits, name or number dialled
    int target;        // word 0 of cobjs.i1: account called or chosen (0: none)
    str candidates;    // cobjs.i6: account ids of a name search
    str recording;     // cobjs.i2: the anonymous caller's recorded name
    str redirect_to;   // cobjs.i3: outside destination of a redirection
    str name_digits;   // cobjs.i4: keys of a name search or service code
    int spare;         // cobjs.i5
    int loops;         // cobjs.i7: times the welcome was repeated

    // Enters a state: time segment, "press" timer cleared on a change, name
    // recording stopped when leaving "ask2" and started when entering it, the
    // state's prompts played (again, for the same state); "connected" plays
    // nothing.
    void set_state(const str& new_state);
    // The prompt list of the current state (may arm the "wait" timer).
    str state_prompts();

    // --- Timers, media commands and hang-up steps ---------------------------
    void arm_timer(int seconds, const str& kind);
    void arm_hangup_timer();
    void arm_operator_after_prompt();
    void arm_operator_timeout();
    // seconds >= 1 arms "press" with data, otherwise clears it; nothing once
    // the call object was handed over.
    void arm_press_timer(int seconds, const str& data);
    void stop_and_drop_others();
    // SetDialogState on the caller's leg with the code, reason and loop flags
    // of the current state; true.
    bool play(const str& prompts);
    void answer_caller();
    void answer_leg_with_prompt(int other_leg, const str& prompts);
    str intercept_prompt();
    // End of playback on a called leg: in "ask4" the announcement of the
    // anonymous caller is played to that leg again.
    void replay_intercept(const str& leg_call_id);
    void drop_recording();
    void set_first_language();
    void fax_detection_off();
    void fax_detection_by_menu();
    void reject_busy();
    // A leg hung up (primary: the caller's).
    void on_hangup(bool primary);
    void record_missed_call();
    // Whether the other party hears music on hold: state "connected".
    bool is_connected();
    bool call_is_connected();
    bool caller_is(const str& text);

    // --- Call start, events and target calling -------------------------------
    // A call routed to an extension (called, attendant_flag false) or to
    // this auto attendant (0, true): black list, cell-phone access, then the
    // welcome or the extension's ringing. True when the welcome started.
    bool new_call(int called, bool attendant_flag);
    // A call handed over by another attendant: the same start without the
    // black list and the permission check; text names the target.
    void start(const str& text, bool flag);
    // A called leg rings (180/183): "noise" becomes "ringing".
    void on_ringing(const str& responding_call_id);
    // A called leg answers; true when the dispatcher is to connect the legs.
    bool on_answer(const str& answering_call_id);
    // A final failure or redirection (300 and above) of a called leg.
    void on_forward_response(int code, const str& responding_call_id, const str& contact);
    // A key from the caller, and from a called leg.
    void on_dtmf(const str& key);
    void on_callee_dtmf(const str& leg_call_id, const str& key);

    // --- Input evaluation (attendant_input.cpp) ------------------------------
    // What dialled means after the key: "" (more keys), "c" (call target; 0
    // when none), "n" (name search), "m" (target's mailbox), "r" (route the
    // rewritten dialled), "l" (language switched, dialled cleared).
    str classify_input(const str& key);
    // One menu entry against dialled; true when it decided (result set).
    // pending becomes true when the entry's keys begin with dialled.
    bool match_menu_key(const str& input_column, const str& prompt_column, const str& code_column,
                        const str& key, bool& pending, str& result);
    // False when the text is one of the words of attendants.excluded.
    bool target_allowed(const str& text);
    // The name search over name_digits: "" (more keys), "c" (target, 0 when
    // no name matched) or "s" (candidates holds several ids).
    str name_search();
    // Hands the call to the destination in dialled.
    void route_dialled();
    // End of playback on the caller's leg; a dialog timer fired.
    void on_eof();
    void on_timeout(const str& kind, const str& data);
    // The intercom and "call the cell phones" codes.
    void intercom_call(const str& extension);
    void call_cells(const str& extension);
    // Dials one cell phone for target; false when it could not be dialled.
    bool call_cell_number(const str& number);
    // A caller dialling in from a registered cell phone acts as that
    // extension (needs its PIN; no_vpa "true" turns it off).
    bool check_cell_caller();
    // Hands the call to target's voicemail box with the diversion reason.
    void to_mailbox(const str& reason);
    // The night service of the auto attendant; true when it took the call.
    bool check_night_service();
    // Calls target: another account type's handler, or the extension's
    // rules and ringing.
    void call_target();
    void call_dialled(const str& text);
    void confirm_target();
    void redirect(const str& destination);
    void on_busy();
    void on_unavailable();
    void reject_anonymous();
    void ask_name();
    // Enters the state on an auto-attendant or connected call, else ends
    // the call with the code.
    void announce_or_reject(const str& announced, int code, const str& reason);

private:
    // The key dialogue's steps by state (attendant_keys.cpp); false from a
    // step after which the "press" timer is left alone.
    void act_on_input(const str& result);
    void menu_key(const str& key);
    void wait_digits_key(const str& key);
    void name_search_key(const str& key);
    void select_name_key(const str& key);
    bool cell_menu_key(const str& key);
    void callback_offer_key(const str& key);
    bool ring_for_intercept();
    void service_code_key(const str& key);
    // Appends the key to dialled or name_digits unless they are full; false
    // (and a log line) for a dropped key.
    bool append_key(str& keys, const str& key);
    bool welcome(bool fax_by_menu);
    void begin_target_call(const str& extension);
    void hand_to_account_handler();
    void not_reached(bool busy);
    // The target's forwarding column in canonical form; empty when unset or
    // when it names the caller's own extension.
    str canonical_forward(const str& column);
    // --- The object: the column texts as loaded ------------------------------
    str loaded_is_, loaded_if_, loaded_i1_, loaded_i2_, loaded_i3_, loaded_i4_, loaded_i5_, loaded_i6_, loaded_i7_;
};

// "noise", "ringing" and "redirecting": the target is being rung.
bool attendant_is_ringing_state(const str& state);
// domains.canon is not "false".
bool domain_canon_enabled(int domain);
// The end of playback on a leg marked "N mailbox" (legs.symbol): runs the
// call object's "mailbox" timeout on its primary leg at once and answers
// true; false (nothing done) otherwise.
bool attendant_mailbox_marker_eof(int leg);
// The prompt text of one menu key, beginning with a space, or empty.
str attendant_menu_prompt(int cobj, int settings, const str& prompt_column, const str& input_column,
                          const str& gap_column);
