// rtcp_statistics: the receive statistics of one leg's RTP stream and the
// state of its extended reports (RTCP-XR, RFC 3611).
//
// The receive path feeds every accepted packet (add_jitter_sample, and
// record_packet while the peer asked for extended reports); the SDP code
// gives the peer's "a=rtcp-xr" wishes (parse_xr_attribute); the RTCP code
// hands in round-trip samples and received reference times and, every
// report, has the VoIP metrics block, the statistics summary block and the
// XR packet built. Jitter, transit figures, the loss window and the
// round-trip average are cumulative over the call; the map of received
// packets covers one reporting interval and is emptied by each XR.
//
// Times are in 8 kHz units unless a name says ms. Block numbers are
// big-endian.
//
// No lock of its own: used under srv_run_mutex like the rest of the leg.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/time.h"

// One run-length block (loss or duplicate RLE, RFC 3611 sections 4.1 and
// 4.2) in the making: chunks are emitted as bits come in.
struct rle_chunk_writer {
    bool vector_mode = false;
    int count = 0;        // bits in the vector, or length of the run
    uint8_t run_bit = 0;
    uint32_t vector = 0;
    str chunks;
    int64_t begin_seq = -1;
    int64_t end_seq = -1;

    // One sequence number with its bit.
    void add(int64_t seq, int bit);
    // n numbers from seq on, all with the same bit; the same chunks as n
    // calls of add, without walking a long run number by number.
    void add_many(int64_t seq, int bit, int64_t n);
    // Emits the pending run as a run chunk; count becomes 0.
    void flush_run();
    // The finished block (header, SSRC, begin and end, chunks); the writer
    // is cleared.
    str finish(const str& ssrc, int block_type, int thinning);
    void clear();
};

// One received RTP packet of the current interval.
struct received_packet {
    uint32_t rtp_time = 0;
    uint32_t receipt_time = 0;
    uint32_t count = 0;   // how often the number arrived
};

// The packets of one interval by sequence number, in ascending order. Kept
// as a sorted array: packets mostly arrive in order and append at the end,
// and clearing keeps the storage, so the receive path allocates nothing
// once the first interval has filled it.
class received_map {
public:
    using value_type = std::pair<int32_t, received_packet>;

    // The entry of seq, added when missing and fewer than cap entries are
    // held; null when it would pass the cap.
    received_packet* find_or_add(int32_t seq, size_t cap);
    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }
    void clear() { items.clear(); }
    std::vector<value_type>::const_iterator begin() const { return items.begin(); }
    std::vector<value_type>::const_iterator end() const { return items.end(); }
    std::vector<value_type>::const_reverse_iterator rbegin() const { return items.rbegin(); }

private:
    std::vector<value_type> items;
};

struct rtcp_statistics {

    uint8_t enabled = 0;
    int32_t loss_rle_max = 0;
    int32_t dup_rle_max = 0;
    int32_t rcpt_times_max = 0;
    uint8_t want_stat_summary = 0;
    uint8_t want_voip_metrics = 0;
    int32_t last_reported_seq = 0;
    uint8_t seq_base_set = 0;
    received_map received;
    str rrt_ntp;
    rtimestamp rrt_arrival;
    int32_t rtt_average = 0;
    int32_t rtt_samples = 0;
    uint8_t in_burst = 0;
    uint32_t history = 0xffffffffu;
    uint32_t history_times[18] = {};
    int32_t packets = 0;
    int32_t lost = 0;
    int32_t discarded = 0;
    uint32_t burst_start = 0;
    int32_t lost_in_burst = 0;
    int32_t burst_packets = 0;
    int32_t lost_in_gap = 0;
    int32_t gap_packets = 0;
    int32_t burst_time = 0;
    int32_t last_seq = 0;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    int32_t bursts = 0;
    int32_t mean_burst = 0;
    int32_t mean_gap = 0;
    int32_t loss_rate = 0;
    int32_t discard_rate = 0;
    int32_t burst_density = 0;
    int32_t gap_density = 0;
    str stat_summary_block;
    str voip_metrics_block;
    int32_t mean_jitter_ms = 0;
    uint8_t jitter_started = 0;
    uint32_t prev_rtp_time = 0;
    uint32_t prev_arrival = 0;
    int32_t transit_min = 0;
    int32_t transit_max = 0;
    uint32_t jitter = 0;
    int32_t transit_count = 0;
    uint64_t transit_sum = 0;
    uint64_t transit_sum_squares = 0;
    // Next SRTCP index of the leg's own reports: it counts from 0 for the
    // whole call, so it starts again with the statistics.
    uint32_t srtcp_index = 0;

    // A sequence number further than this from the one before it is a
    // restart of the stream (RFC 3550 appendix A.1), not a loss of every
    // number in between.
    static constexpr int32_t max_sequence_jump = 3000;
    // The received map holds at most this many numbers per interval (a
    // 5-second interval at 10 ms packets needs 500).
    static constexpr size_t max_received_entries = 4096;
    // A block never grows past this, whatever limit the peer gives: the
    // three size-limited blocks together must fit one datagram.
    static constexpr int32_t max_block_bytes = 20000;

    // Back to the start of a call: no wishes, no samples, empty map.
    void reset();
    // The peer's "a=rtcp-xr" value: sets the size limits and wishes.
    void parse_xr_attribute(const str& text);
    // Every accepted packet: the interarrival jitter and transit figures.
    void add_jitter_sample(uint32_t rtp_time, uint32_t arrival);
    // Every accepted packet while enabled: the map of the interval.
    void record_packet(int32_t seq, uint32_t rtp_time, uint32_t receipt_time);
    // The jitter in ms.
    int32_t jitter_ms() const { return (int32_t)((jitter + 4) / 8); }
    // A round-trip sample in 1/65536 s.
    void add_rtt(int32_t sample);
    // A received receiver reference time block (whole block).
    void receive_rrt(const str& block, rtimestamp arrival);
    // A received DLRR block (whole block); now is the wall-clock time.
    void receive_dlrr(const str& local_ssrc, const str& block, timestamp now);
    // Builds and keeps voip_metrics_block; nothing while the remote SSRC is
    // unknown.
    void build_voip_metrics_block(const str& remote_ssrc, int send_codec, int packet_time_ms);
    // Builds and keeps stat_summary_block.
    void build_statistics_summary_block(const str& remote_ssrc);
    // The XR packet closing the interval; empty when no packet was recorded.
    str build_xr_packet(const str& remote_ssrc, const str& local_ssrc, rtimestamp now);

    // --- pieces, public for the tests ------------------------------------------
    void packet_lost();
    void packet_received(uint32_t time);
    void update_burst_state();
    str build_loss_rle_block(const str& remote_ssrc);
    str build_duplicate_rle_block(const str& remote_ssrc);
    str build_receipt_times_block(const str& remote_ssrc);
    str build_dlrr_block(const str& remote_ssrc, rtimestamp now);

private:
    str build_rle_block(const str& remote_ssrc, int block_type, int32_t limit);
    void feed_loss_window();
};

// The quality base value of a codec (0 for a codec without one).
int codec_quality_base(int codec);
// MOS estimates in tenths; 127 for a codec without base value.
int mos_lq_estimate(int codec);
int mos_cq_estimate(int codec, int packet_time_ms, int round_trip_ms, int mean_jitter_ms);
// Bitwise integer square root.
uint32_t isqrt64(uint64_t value);

// Middle 32 bits of the NTP time of a wall-clock time.
uint32_t ntp_middle_word(timestamp now);
