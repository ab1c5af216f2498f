// The call-type handlers of service flags ("srvflag") and IVR nodes
// ("ivrnode"). Built for one event from the call object's row (leg 0: the
// primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class srvflag {
public:
    srvflag(int cobj, int leg);
    srvflag(const srvflag&) = delete;
    srvflag& operator=(const srvflag&) = delete;
    void on_new_call();
    void on_dtmf(const str& key);
    void on_eof();

private:
    int cobj_;
};

class ivrnode {
public:
    ivrnode(int cobj, int leg);
    ivrnode(const ivrnode&) = delete;
    ivrnode& operator=(const ivrnode&) = delete;
    void on_new_call(const str& text);
    void on_dtmf(const str& key);
    void on_eof();
    void on_timeout(const str& arg1, const str& arg2);

private:
    int cobj_;
};
