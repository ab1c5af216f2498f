#include "calls/time_segments.h"

#include <string>

#include "calls/call_listeners.h"
#include "config/call_columns.h"
#include "core/durations.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/constants.h"

namespace {

// Milliseconds from the time text to now; the signed 32-bit difference of
// the two clocks, so a clock set back gives a negative span.
int32_t ms_between(const str& start, timestamp now) {
    return (int32_t)(uint32_t)(now.ms() - timestamp::from_text(start).ms());
}

// Adds the span to a column of milliseconds (empty or no number counts as
// 0), in 64 bits so that a long call never wraps.
void add_ms(int cobj, const char* column, int64_t span) {
    int64_t total = (int64_t)cobjs.get(cobj, str(column)).to_int() + span;
    cobjs.set(cobj, str(column), str::from(std::to_string(total)), false, false);
}

}  // namespace

void cobj_set_segment(int cobj, const str& type) {
    if (cobj <= 0 || !cobjs.has_row(cobj)) return;
    timestamp now = timestamp::now();
    str old = cobjs.get(cobj, call_column::st);
    if (old == type) return;
    if (!old.empty()) {
        int32_t span = ms_between(cobjs.get(cobj, call_column::ss), now);
        if (old == "dw" || old == "dr" || old == "dt") {
            add_ms(cobj, old == "dw" ? "dw" : old == "dr" ? "dr" : "dt", span);
            cobjs.save_row(cobj, false);
        }
    }
    cobjs.set(cobj, call_column::ss, now.to_text(), false, false);
    cobjs.set(cobj, call_column::st, type, true, false);
    if (!type.empty()) return;
    str hold = cobjs.get(cobj, call_column::hs);
    if (!hold.empty()) {
        add_ms(cobj, "dh", ms_between(hold, timestamp::now()));
        cobjs.set(cobj, call_column::hs, str(), true, false);
    }
    call_segment_closed.notify(cobj, cobjs.get(cobj, call_column::type));
    write_ivr_cdr(cobj);
}

void write_ivr_cdr(int cobj) {
    // Column of cdri, column of cobjs: one record's cells share one buffer.
    // The names are made once; a record is written at every ended leg.
    static const str cells[][2] = {{str("cid"), call_column::id},    {str("y"), call_column::type},
                                   {str("u"), call_column::iu},      {str("e"), call_column::ia},
                                   {str("f"), call_column::from},    {str("t"), call_column::to},
                                   {str("d"), call_column::domain},  {str("l"), call_column::lang},
                                   {str("s"), call_column::ss},      {str("di"), call_column::dw},
                                   {str("dr"), call_column::dr},     {str("dt"), call_column::dt},
                                   {str("dh"), call_column::dh},     {str("r"), call_column::tr}};
    const int n = sizeof cells / sizeof cells[0];
    str values[n];
    str joined;
    int length[n];
    for (int i = 0; i < n; i++) {
        values[i] = cobjs.get(cobj, cells[i][1]);
        length[i] = values[i].length();
        joined += values[i];
    }
    int row = cdri.create_row(false);
    int at = 0;
    for (int i = 0; i < n; i++) {
        cdri.set(row, cells[i][0], joined.substr(at, length[i]), false, false);
        at += length[i];
    }
    cdri.save_row(row, true);
    prune_cdr_table(s_cdr_keep, timestamp::now(), cdri, cells[8][0]);
}

void prune_cdr_table(int setting, timestamp now, table& records, const str& column) {
    int64_t keep = parse_duration(get_setting(setting));
    for (int deleted = 0; deleted < 25; deleted++) {
        int row = records.first_row_id();
        if (row <= 0) return;
        str when = records.get(row, column);
        if (!when.empty()) {
            int64_t age = ((int64_t)now.ms() - (int64_t)timestamp::from_text(when).ms()) / 1000;
            if (age <= keep) return;
        }
        records.delete_row(row);
    }
}
