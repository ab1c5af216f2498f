/*
 * Finds the one user of each key pressed on a leg. A pending confirmation key is tried first and
 * answers the leg as a 200 response would. On a leg with an extension the key then joins the
 * digits kept in the leg's row and may complete a recording code; what is left goes to the handler
 * of the call's type. The digits and the time of the last key live in the legs table, so they last
 * from one event to the next.
 */
#include "calls/call_digits.h"

#include "calls/call_listeners.h"
#include "config/call_columns.h"
#include "calls/call_events.h"
#include "config/table.h"
#include "core/log.h"
#include "link/media_commands.h"
#include "sip/constants.h"

namespace {

rtimestamp (*digits_clock)() = nullptr;

rtimestamp now() { return digits_clock ? digits_clock() : rtimestamp::now(); }

// Keys further apart than this start a new sequence.
constexpr int64_t pause_seconds = 5;

// The key collection of an extension leg; true when the key was a
// recording code and is used up.
bool collect_key(int leg, int cobj, const str& call_id, const str& key) {
    rtimestamp t = now();
    str digits = legs.get(leg, call_column::digits);
    str stamp = legs.get(leg, call_column::stamp);
    // The first key on a leg finds no stamp and skips the pause test. A gap of exactly 5 seconds
    // still continues the sequence; 6 clears it.
    if (!stamp.empty()) {
        rtimestamp last((int64_t)timestamp::from_hex(stamp).value);
        int64_t pause = t.seconds_since(last);
        if (pause > pause_seconds) {
            if (log_enabled(LOG_MEDIA, 8))
                write_log(LOG_MEDIA, 8,
                          str::format("Received no DTMF for %d seconds, clearing input",
                                      (int)(pause > 2147483647 ? 2147483647 : pause)),
                          str::null);
            digits = str();
        }
    }
    legs.set(leg, call_column::stamp, timestamp((uint64_t)t.value).to_hex(), false, false);
    int domain = cobjs.cell(cobj, call_column::domain).to_int();
    str start = domains.get(domain, str("record_start"));
    str end = domains.get(domain, str("record_end"));
    // A text one key longer than both codes matches neither, and no further
    // key can make it match before the next pause: it need not grow.
    int limit = (start.length() > end.length() ? start.length() : end.length()) + 1;
    digits = digits + key;
    // With the codes "*71" and "*72" the limit is 4: "1*71" equals neither, and a further key is
    // cut off again, so the text stays "1*71".
    if (digits.length() > limit) digits = digits.left(limit);
    legs.set(leg, call_column::digits, digits, true, true);
    if (digits.empty()) return false;
    // A match leaves the digits in place, so keys that follow without a pause lengthen them: "*"
    // right after "*71" gives "*71*", which equals no code. When both codes are the same, this
    // test wins.
    if (!start.empty() && digits == start) {
        if (log_enabled(LOG_MEDIA, 6)) write_log(LOG_MEDIA, 6, str("Turn recording on"), str::null);
        leg_set_recording(call_id, c_on);
        return true;
    }
    if (!end.empty() && digits == end) {
        if (log_enabled(LOG_MEDIA, 6)) write_log(LOG_MEDIA, 6, str("Turn recording off"), str::null);
        leg_set_recording(call_id, c_off);
        return true;
    }
    return false;
}

}  // namespace

void set_digits_clock(rtimestamp (*clock)()) { digits_clock = clock; }

void cobj_on_dialog_dtmf(const dialog_dtmf_event& event) {
    int leg = event.call_id.empty() ? 0 : legs.find(call_column::id, event.call_id);
    if (!leg) {
        if (log_enabled(LOG_MEDIA, 1))
            write_log(LOG_MEDIA, 1, str::format("DTMF: Call %s not found", event.call_id), str::null);
        return;
    }
    const str& key = event.dtmf;
    str symbol = legs.get(leg, call_column::symbol);
    if (!symbol.empty() && !key.empty() && symbol.word(0, ' ') == key) {
        if (log_enabled(LOG_SIP, 8)) write_log(LOG_SIP, 8, str("Connect by confirmation key"), str::null);
        // Cleared before the answer is passed on, so the same key pressed again is treated as an
        // ordinary key.
        legs.set(leg, call_column::symbol, str(), true, true);
        dialog_response_event answer;
        answer.call_id = event.call_id;
        answer.code = 200;
        answer.explanation = c_ok;
        cobj_on_dialog_response(answer);
        return;
    }
    int cobj = legs.cell(leg, call_column::ref).to_int();
    str type = cobjs.get(cobj, call_column::type);
    bool extension_leg = legs.cell(leg, call_column::ext).to_int() != 0;
    if (log_enabled(LOG_MEDIA, 6)) write_log(LOG_MEDIA, 6, str::format("Received DTMF %s", key), str::null);
    // Only the key that completes a code is held back: for "*71" the "*" and the "7" have already
    // gone on to the type's handler.
    if (extension_leg && collect_key(leg, cobj, event.call_id, key)) return;
    if (!cobj || !cobjs.has_row(cobj)) return;
    if (cobjs.cell(cobj, call_column::leg).to_int() != leg) {
        call_type_callee_dtmf(cobj, type, event.call_id, key);
        return;
    }
    // The primary leg's keys go to the handler of the call's type.
    call_type_dtmf(cobj, type, key);
}

void leg_set_recording(const str& call_id, const str& state) {
    int leg = call_id.empty() ? 0 : legs.find(call_column::id, call_id);
    if (!leg) {
        if (log_enabled(LOG_SIP, 1))
            write_log(LOG_SIP, 1, str::format("Record: Call %s not found", call_id), str::null);
        return;
    }
    if (state == c_on) {
        int ext = legs.cell(leg, call_column::ext).to_int();
        // Starting needs an extension, which the choice of the message file depends on; stopping
        // has no such condition.
        if (!ext) return;
        int message = recording_message_source(legs.cell(leg, call_column::ref).to_int(), ext, str("rec"));
        srv_set_recording(call_id, c_record, messages.get(message, str("filename")), true, false);
    } else if (state == c_off) {
        srv_set_recording(call_id, c_record, str(), true, false);
    }
}
