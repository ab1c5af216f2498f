// What the receive path gives the leg's receive statistics.
// All run on the media thread under srv_run_mutex.
#pragma once

#include <cstdint>

class call_port;

// Every accepted RTP packet: its RTP timestamp and the arrival time in
// units of 125 microseconds, for the interarrival jitter.
void stats_note_arrival(call_port& leg, uint32_t rtp_timestamp, uint32_t now_125us);
// Every accepted RTP packet of a leg that keeps receipt times.
void stats_note_receipt(call_port& leg, uint32_t ext_seq, uint32_t rtp_timestamp, int arrival_8khz);
