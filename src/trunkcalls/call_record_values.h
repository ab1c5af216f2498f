// The values of one leg's call record, read once when the leg ends and
// shared unchanged by every output (the cdrt and cdre rows, the SOAP post,
// the e-mails, the file line and the text record).
//
// Caller of read_cdr_values holds main_mutex (it reads the tables); a filled
// cdr_values is a plain value.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"

struct cdr_values {
    int trunk = 0;
    int extension = 0;
    timestamp written;
    str primary_id, call_id;
    int domain = 0;
    bool inbound = false;
    str start, connect, end;
    str from, to, leg_to, cmc, remote, local, cost, ip, rec, report, type, service, ring_ms, ext_text;
    int score = 127;
    int64_t talk_seconds = 0;
    str answering;
    // What the text records use besides: the call's language, the legs.trunk
    // and legs.cu cells as stored, the segment start (whole seconds) and the
    // wait and hold times in milliseconds (empty when not measured).
    str lang, trunk_text, account_text, segment_start, wait_ms, hold_ms;
};

// The record of the leg (legs row) of the call object (cobjs row); the end
// time is the current time.
cdr_values read_cdr_values(int cobj, int leg);
