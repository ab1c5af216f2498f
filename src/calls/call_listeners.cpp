/*
 * Defines the hooks through which the call code reaches the services built on it without naming
 * them. Listeners carry news outwards and start with nobody attached; an installed function gives
 * an answer or does work, and starts with a lambda that stands in until a real handler is put in
 * its place. Callers can therefore call a hook at any time without testing whether it is set, and
 * a false from a call-type hook leaves them to carry on by themselves.
 */
#include "calls/call_listeners.h"

// constinit demands constant initialisation, so these objects are ready before any dynamic
// initialiser runs, whatever the order of the source files.
constinit listeners<void(int)> account_calls_changed;
constinit listeners<void(int, const str&, const str&, const str&)> leg_state_reported;
constinit listeners<void(int, int, int, int, bool)> web_call_state_changed;
constinit listeners<void(int, const str&)> tapi_leg_state_changed;
constinit listeners<void(int, int)> leg_ending;
constinit listeners<void(int)> service_call_removed;
constinit listeners<void(int, const str&)> call_segment_closed;
constinit listeners<void(int, int)> attendant_call_reset;
constinit listeners<void(int, const str&, const str&, const str&)> admin_email_due;

// False makes on_provisional play the ring-back file to the caller itself.
constinit installed<bool(int, const str&, const str&, bool)> call_type_ringing(
    [](int, const str&, const str&, bool) { return false; });
// False makes on_answer clear the service account and join the legs through cobj_connect_answer.
constinit installed<bool(int, int, const str&, int, const str&, const dialog_response_event&)> call_type_answered(
    [](int, int, const str&, int, const str&, const dialog_response_event&) { return false; });
// False lets on_failure end the call, but only while the call object has at most two legs.
constinit installed<bool(int, const str&, const dialog_response_event&)> call_type_failed(
    [](int, const str&, const dialog_response_event&) { return false; });
constinit installed<bool(int, const str&, bool)> call_type_hangup([](int, const str&, bool) { return false; });
constinit installed<void(int, const str&, const str&)> call_type_dtmf([](int, const str&, const str&) {});
constinit installed<void(int, const str&, const str&, const str&)> call_type_callee_dtmf(
    [](int, const str&, const str&, const str&) {});
// False stops cobj_on_dialog_hold once the leg's state and the hold time are updated; the other
// leg keeps its state.
constinit installed<bool(int, const str&, bool)> call_type_plays_music([](int, const str&, bool) { return false; });
// source stays untouched; music_source uses it only after true.
constinit installed<bool(int, const str&, str&)> call_type_music_source([](int, const str&, str&) { return false; });
constinit installed<void(int, const str&)> call_type_eof([](int, const str&) {});
constinit installed<void(int, const str&, const str&, int)> call_type_member_eof(
    [](int, const str&, const str&, int) {});
constinit installed<void(int, const str&, int, const dialog_timeout_event&)> call_type_timeout(
    [](int, const str&, int, const dialog_timeout_event&) {});
// False passes the end of playback on to call_type_eof or call_type_member_eof.
constinit installed<bool(int)> mailbox_marker_eof([](int) { return false; });

constinit installed<void(int, int, const str&)> start_call_handler([](int, int, const str&) {});
constinit installed<void(int)> start_mailbox_call([](int) {});
constinit installed<void(int, const str&)> start_external_call([](int, const str&) {});
constinit installed<void(int, const str&)> start_intercom_call([](int, const str&) {});
constinit installed<void(int, const str&)> start_cell_phone_call([](int, const str&) {});
constinit installed<void(int, const str&)> start_star_code([](int, const str&) {});
constinit installed<int(int, const str&)> mailbox_prefix_owner([](int, const str&) { return 0; });
constinit installed<bool(int, int, const str&, bool)> account_permits_call(
    [](int, int, const str&, bool) { return false; });

constinit installed<int(int, const str&)> parked_call_source([](int, const str&) { return 0; });
constinit installed<int(int, const str&)> park_held_call([](int, const str&) { return 0; });
constinit installed<int(int, int, const str&, bool)> pickup_call_source(
    [](int, int, const str&, bool) { return 0; });
constinit installed<int(int, int)> undirected_pickup_call_source([](int, int) { return 0; });
// Here true is the neutral answer; line is written so that the caller's variable does not keep an
// old value.
constinit installed<bool(int, const str&, int&, int, const str&)> allocate_coline(
    [](int, const str&, int& line, int, const str&) {
        line = 0;
        return true;
    });
constinit installed<int(int, int, const str&)> recording_message_source([](int, int, const str&) { return 0; });
constinit installed<str(int, int, const str&)> confirmation_prompt([](int, int, const str&) { return str(); });
constinit installed<void(int, int, const str&, const str&, bool)> charge_step(
    [](int, int, const str&, const str&, bool) {});
