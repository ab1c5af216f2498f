// The voicemail call-type handler ("mailbox"). Built for one event from the
// call object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

class mailbox {
public:
    mailbox(int cobj, int leg);
    mailbox(const mailbox&) = delete;
    mailbox& operator=(const mailbox&) = delete;
    // A call routed to the mailbox of cobjs.iu.
    void start(bool flag);
    void on_hangup();
    void on_dtmf(const str& key);
    void on_eof();
    void on_timeout(const str& arg1, const str& arg2);

private:
    int cobj_;
};
