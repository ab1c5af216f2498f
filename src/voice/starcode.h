// The star-code call-type handler ("starcode"): feature codes an extension
// dials. Built for one event from the call object's row.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class starcode {
public:
    explicit starcode(int cobj);
    starcode(const starcode&) = delete;
    starcode& operator=(const starcode&) = delete;
    // Carries out the feature code the number holds.
    void start(const str& number, bool flag);
    void on_dtmf(const str& key);
    // Whether the other party hears music.
    bool on_hold(bool primary);
    void on_eof();

private:
    int cobj_;
};
