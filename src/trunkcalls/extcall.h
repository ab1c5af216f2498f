// The trunk-access and calling-card call-type handler ("extcall"). Built for
// one event from the call object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class extcall {
public:
    extcall(int cobj, int leg);
    extcall(const extcall&) = delete;
    extcall& operator=(const extcall&) = delete;
    // Dials the number out for the account in cobjs.iu (empty number: the
    // calling-card dialogue).
    void start(const str& number);

private:
    int cobj_;
};
