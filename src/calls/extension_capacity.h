// Whether an extension may make or receive one more call: call waiting
// (extensions.cw) and the limit of simultaneous calls (extensions.lines).
//
// Caller holds main_mutex.
#pragma once

// Account 0 may always. respect_call_waiting: with cw "false" only an idle
// extension may. An empty lines means no limit; idle_only_when_limited
// then asks for an idle extension whatever the number; otherwise the call
// objects (not the legs) the extension is in must be fewer than lines.
bool extension_can_take_call(int account, bool respect_call_waiting, bool idle_only_when_limited);
