// The expiry timers of the registrar's records: one binary heap of due
// times for all records, served by a single timeout on sip_thread_queue.
// A timeout in every record cost 144 bytes there plus a queue node in a
// 204-byte pool block; a timer here is its slot number and Call-ID in the
// record and a 24-byte entry of one array (the entries hold no text, so the
// heap moves them as plain bytes).
//
// Everything here runs with srv_run_mutex held, as the registrar does.
// Wake-ups of that timeout come at least 50 ms apart (2 ms while a wave
// of expiries keeps it busy): a timer may run that much after its time.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"

class registration_expiry {
public:
    registration_expiry() = default;
    // A record is never copied while queued; a copy starts idle.
    registration_expiry(const registration_expiry&) : slot(0) {}
    registration_expiry& operator=(const registration_expiry&) { return *this; }
    ~registration_expiry() { cancel(); }

    // Due after the delay (0 or less: due now, after the entries already
    // due); registration_timer_due then gets the Call-ID. Replaces an
    // earlier due time.
    void start(rtimestamp delay, const str& call_id);
    void cancel();
    bool is_running() const { return slot != 0; }
    // As timeout: rounded, 0 when not running.
    int remaining_ms() const;
    int remaining_seconds() const;

private:
    friend struct registration_expiry_heap;
    friend int run_due_registration_expiries(rtimestamp now, int limit, void (*due)(const str& call_id));
    uint32_t slot = 0;   // place in the heap + 1; 0: not queued
    str call_id;         // for registration_timer_due; kept while queued
};

// Runs the due callback for the entries due at `now`, earliest first, at
// most `limit` of them; the number run. Each entry leaves the heap before its
// callback runs, which may start, cancel or destroy any timer. The single
// timeout calls it with registration_timer_due; tests call it directly.
int run_due_registration_expiries(rtimestamp now, int limit, void (*due)(const str& call_id));
// Timers queued (status and tests).
int registration_expiries_size();
