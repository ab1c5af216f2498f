// Park orbits ("orbit"): an orbit account ("orbits") holds at most one
// parked call, which hears music on hold and, when an extension parked it,
// rings the parker again after the reminder time. Built for one event from
// the call object's row (leg 0: the call object's primary leg, the parked
// caller); the destructor writes back the changed `is`, `if` and `i1` once.
// A handler that hands its call on sets cobj_ to 0.
//
// Caller holds main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

class orbit {
public:
    orbit(int cobj, int leg);
    ~orbit();
    orbit(const orbit&) = delete;
    orbit& operator=(const orbit&) = delete;

    // Answers the parked caller, starts the music and the reminder.
    void on_new_call();
    // "park_reminder": rings the parker again, or retries in 20 seconds.
    void on_timeout(const str& kind);
    // One key is kept (the newest 32 keys); longer texts are logged.
    void on_dtmf(const str& digits);
    // Nothing: the call-object code ends the parked call.
    void on_hangup() {}
    void on_eof() {}
    str hold_music();

    // How many digits of the parked caller are kept in `i1`.
    static const int max_digits = 32;

private:
    str call_id_;
    uint32_t cobj_ = 0;
    uint32_t leg_ = 0;
    str state_, digits_, if_;
    int32_t parker_ = 0;
    uint32_t account_ = 0;
    uint32_t domain_ = 0;
    str loaded_is_, loaded_if_, loaded_i1_;
};
