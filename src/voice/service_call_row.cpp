/*
 * Every IVR text is held twice, the working copy and the text as read, so that the destructor can
 * find by comparison what the event changed.
 */
#include "voice/service_call_row.h"

#include "config/table.h"

service_call_row::service_call_row(int cobj, int leg) : cobj_(cobj), leg_(leg) {
    if (!leg_) leg_ = cobjs.get(cobj_, str("leg")).to_int();
    call_id_ = legs.get(leg_, str("id"));
    account_ = cobjs.get(cobj_, str("iu")).to_int();
    record_ = users.get(account_, str("id")).to_int();
    ivr_state_ = loaded_is_ = cobjs.get(cobj_, str("is"));
    input_ = loaded_i1_ = cobjs.get(cobj_, str("i1"));
    files_ = loaded_if_ = cobjs.get(cobj_, str("if"));
}

service_call_row::~service_call_row() {
    // The event may have deleted the row or set cobj_ to 0; writing then would touch a call object
    // this handler no longer holds.
    if (!cobj_ || !cobjs.has_row(cobj_)) return;
    bool changed = false;
    if (ivr_state_ != loaded_is_) cobjs.set(cobj_, str("is"), ivr_state_, false, true), changed = true;
    if (input_ != loaded_i1_) cobjs.set(cobj_, str("i1"), input_, false, true), changed = true;
    if (files_ != loaded_if_) cobjs.set(cobj_, str("if"), files_, false, true), changed = true;
    if (changed) cobjs.save_row(cobj_, true);
}
