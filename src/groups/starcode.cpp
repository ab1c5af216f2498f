// The star-code handler object: loading from and writing back to the call
// object's row, and the entry for a dialled code.
#include "groups/starcode.h"

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/leg_termination.h"
#include "config/table.h"
#include "calls/call_diversion.h"
#include "calls/call_ivr.h"
#include "messaging/mailbox.h"
#include "sip/constants.h"

starcode::starcode(int cobj_row) : cobj(cobj_row) {
    leg = cobjs.get(cobj, str("leg")).to_int();
    account = cobjs.get(cobj, str("iu")).to_int();
    // Read after the account, which it depends on. It is not read again when wakeup_code switches
    // the account to another extension.
    domain = users.get(account, str("domain")).to_int();
    loaded_state_ = state = cobjs.get(cobj, str("is"));
    loaded_prompts_ = prompts = cobjs.get(cobj, str("if"));
    loaded_entry_ = entry = cobjs.get(cobj, str("i1"));
    loaded_second_ = second = cobjs.get(cobj, str("i2"));
    loaded_third_ = third = cobjs.get(cobj, str("i3"));
    loaded_failures_ = cobjs.get(cobj, str("i4"));
    failures = loaded_failures_.to_int();
}

starcode::~starcode() {
    // After a hand-over the new handler owns the row; a call that ended
    // during the event has no row left to write.
    if (!cobj || !cobjs.has_row(cobj)) return;
    bool written = false;
    auto write = [&](const char* column, const str& value, const str& loaded) {
        // Compared with the text loaded at the start, so a column that other code wrote during the
        // event keeps that value unless the member changed too.
        if (value == loaded) return;
        cobjs.set(cobj, str(column), value, false, true);
        written = true;
    };
    write("is", state, loaded_state_);
    write("if", prompts, loaded_prompts_);
    write("i1", entry, loaded_entry_);
    write("i2", second, loaded_second_);
    write("i3", third, loaded_third_);
    // Compared as numbers, so a stored text that already reads as the same count is left alone.
    if (failures != loaded_failures_.to_int()) write("i4", str::format("%d", failures), loaded_failures_);
    if (written) cobjs.save_row(cobj, true);
}

str starcode::call_id() { return legs.get(leg, str("id")); }

void starcode::on_code(const str& dialled, bool skip_pin) {
    cobj_drop_other_legs(cobj, leg);
    cobj_set_state(cobj, c_connected);
    state = run_code(dialled, skip_pin);
    // conference_code has given the call object to the room and set cobj to 0; the state it
    // returned is neither played nor stored.
    if (!cobj) return;
    str first = state.word(0, ' ');
    if (first == "mailbox") {
        cobj_set_ivr(cobj, account, c_type_mailbox);
        cobj_set_diversion(cobj, account, str("unconditional"));
        {
            mailbox box(cobj, leg);
            box.start(false);
        }
        // Must follow the mailbox calls, which still need the number. From here the destructor
        // skips the row, so the "mailbox" state and any changed entry never overwrite the
        // mailbox's columns.
        cobj = 0;
    } else if (first == "mailbox_rec") {
        cobj_set_ivr(cobj, account, c_type_mailbox);
        {
            mailbox box(cobj, leg);
            box.record_greeting();
        }
        cobj = 0;
    } else {
        // The other states stay with this handler, including "trans" after a transfer, where only
        // the held call was moved.
        prompts = state_prompts();
        play_next_prompt();
    }
}

bool starcode::on_hold(bool) { return true; }
