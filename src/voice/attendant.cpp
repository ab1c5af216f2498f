#include "voice/attendant.h"

#include "calls/call_objects.h"
#include "calls/time_segments.h"
#include "config/table.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "sip/constants.h"

namespace {

// The integer of a column text: empty or non-numeric text reads as 0.
int int_of(const str& text) { return text.is_integer() ? text.to_int() : 0; }

}  // namespace

attendant::attendant(int cobj_row, int leg_row)
    : cobj(cobj_row),
      leg(leg_row ? leg_row : int_of(cobjs.get(cobj_row, str("leg")))),
      account(0),
      domain(0),
      settings(0),
      target(0),
      spare(0),
      loops(0) {
    call_id = legs.get(leg, str("id"));
    loaded_is_ = cobjs.get(cobj, str("is"));
    loaded_if_ = cobjs.get(cobj, str("if"));
    loaded_i1_ = cobjs.get(cobj, str("i1"));
    loaded_i2_ = cobjs.get(cobj, str("i2"));
    loaded_i3_ = cobjs.get(cobj, str("i3"));
    loaded_i4_ = cobjs.get(cobj, str("i4"));
    loaded_i5_ = cobjs.get(cobj, str("i5"));
    loaded_i6_ = cobjs.get(cobj, str("i6"));
    loaded_i7_ = cobjs.get(cobj, str("i7"));
    account = int_of(cobjs.get(cobj, str("iu")));
    if (account) {
        domain = int_of(users.get(account, str("domain")));
        settings = int_of(users.get(account, str("id")));
    } else {
        domain = int_of(cobjs.get(cobj, str("domain")));
    }
    state = loaded_is_;
    target = int_of(loaded_i1_.word(0, ' '));
    dialled = loaded_i1_.word(1, ' ');
    candidates = loaded_i6_;
    recording = loaded_i2_;
    redirect_to = loaded_i3_;
    name_digits = loaded_i4_;
    spare = int_of(loaded_i5_);
    loops = int_of(loaded_i7_);
}

// A column is written when its value differs from the value its loaded
// text reads as: an event that changes nothing writes nothing, even where
// the stored text is empty or not a number (an empty cobjs.i5 is not
// rewritten as "0" by every event that passes).
attendant::~attendant() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    bool written = false;
    auto write = [&](const char* column, bool changed, const str& value) {
        if (!changed) return;
        cobjs.set(cobj, str(column), value, false, true);
        written = true;
    };
    write("is", state != loaded_is_, state);
    write("i1", target != int_of(loaded_i1_.word(0, ' ')) || dialled != loaded_i1_.word(1, ' '),
          str::format("%d %s", target, dialled));
    write("i2", recording != loaded_i2_, recording);
    write("i3", redirect_to != loaded_i3_, redirect_to);
    write("i4", name_digits != loaded_i4_, name_digits);
    write("i5", spare != int_of(loaded_i5_), str::format("%d", spare));
    write("i6", candidates != loaded_i6_, candidates);
    write("i7", loops != int_of(loaded_i7_), str::format("%d", loops));
    if (written) cobjs.save_row(cobj, true);
}

namespace {

// Counts the anonymous callers' name recordings of this process; it starts
// at 1 with every start (only touched under main_mutex).
int name_recordings = 1;

}  // namespace

void attendant::set_state(const str& new_state) {
    if (new_state == "connected") {
        cobj_set_state(cobj, c_connected);
        cobj_set_segment(cobj, str("dt"));
    } else if (attendant_is_ringing_state(new_state)) {
        cobj_set_segment(cobj, str("dr"));
    } else {
        cobj_set_segment(cobj, str("dw"));
    }
    bool changed = new_state != state;
    if (changed && state == "ask2") srv_set_recording(call_id, str("recname"), str(), false, false);
    state = new_state;
    if (changed) arm_press_timer(0, str());
    if (state != "ask2") {
        if (state != "connected") play(state_prompts());
        return;
    }
    if (!changed) return;
    if (recording.empty()) {
        recording = str::format("%s/%s%d%s", c_recordings, c_anonymous, name_recordings, c_wav);
        name_recordings++;
    }
    srv_set_dialog_state(leg, call_id, str(), false, false, false, str(), true, 200, c_ok, str(), false);
    srv_set_recording(call_id, str("recname"), recording, false, false);
}
