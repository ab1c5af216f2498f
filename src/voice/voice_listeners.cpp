/*
 * Defines the lists that announce due calls and the slot for the group hand-over. constinit makes
 * them ready before any dynamic initialisation, so start-up code in other files cannot meet them
 * unconstructed.
 */
#include "voice/voice_listeners.h"

constinit listeners<void(int account, const str& from, const str& to, const str& destination, bool swap,
                         int seconds)>
    camp_callback_due;
constinit listeners<void(int account, const str& from, const str& to, const str& destination, const str& text,
                         int seconds)>
    wakeup_call_due;
constinit listeners<void(int account, const str& from, const str& to, const str& destination,
                         const str& account_text, const str& name_account_text, const str& tag, int seconds)>
    scheduled_callback_due;
// This default answers false, so a caller can ask before a handler is installed.
constinit installed<bool(int cobj, int target, const str& type)> group_call_handover{
    [](int, int, const str&) { return false; }};
