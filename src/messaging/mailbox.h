// The voicemail call-type handler ("mailbox"). Built for one event from the
// call object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

class mailbox {
public:
    mailbox(int cobj, int leg);
    mailbox(const mailbox&) = delete;
    mailbox& operator=(const mailbox&) = delete;
    // A call routed to the mailbox of cobjs.iu.
    void start(bool flag);

private:
    int cobj_;
};
