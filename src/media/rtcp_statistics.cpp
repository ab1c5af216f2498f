// Receive statistics and RTCP-XR blocks (RFC 3611) of one leg.
#include "media/rtcp_statistics.h"

#include <algorithm>

#include "codecs/codec_table.h"

namespace {

void put16(str& s, uint32_t v) {
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

void put32(str& s, uint32_t v) {
    s += (char)((v >> 24) & 0xff);
    s += (char)((v >> 16) & 0xff);
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

uint32_t get32(const str& s, int at) {
    return (s.at(at) << 24) | (s.at(at + 1) << 16) | (s.at(at + 2) << 8) | s.at(at + 3);
}

// The SSRC field of a block: the 4 bytes, or 4 zero bytes for anything else.
void put_ssrc(str& s, const str& ssrc) {
    if (ssrc.length() == 4)
        s += ssrc;
    else
        put32(s, 0);
}

int clamp_int(int64_t v, int64_t low, int64_t high) { return (int)(v < low ? low : v > high ? high : v); }

// How a number of the map follows the number before it: skipped (a late
// packet already covered), a restart of the stream (a jump too far to be
// losses), or the next number in order.
enum class sequence_step { skip, restart, next };

sequence_step classify(int64_t prev, int64_t s) {
    int64_t d = s - prev;
    if (d > rtcp_statistics::max_sequence_jump || d < -rtcp_statistics::max_sequence_jump) return sequence_step::restart;
    if (d <= 0) return sequence_step::skip;
    return sequence_step::next;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// --- run-length chunks -------------------------------------------------------------

void rle_chunk_writer::clear() {
    vector_mode = false;
    count = 0;
    run_bit = 0;
    vector = 0;
    chunks = str();
    begin_seq = -1;
    end_seq = -1;
}

void rle_chunk_writer::flush_run() {
    chunks += (char)((count >> 8) | (run_bit ? 0x40 : 0));
    chunks += (char)(count & 0xff);
    count = 0;
}

void rle_chunk_writer::add(int64_t seq, int bit) {
    bit = bit ? 1 : 0;
    if (begin_seq < 0) begin_seq = seq;
    end_seq = seq + 1;
    if (!vector_mode) {
        if (count == 0) {
            count = 1;
            run_bit = (uint8_t)bit;
            return;
        }
        if (count == 16383) {
            flush_run();
            count = 1;
            run_bit = (uint8_t)bit;
            return;
        }
        if (bit == run_bit) {
            count++;
            return;
        }
        if (count >= 15) {
            flush_run();
            count = 1;
            run_bit = (uint8_t)bit;
            return;
        }
        // A short run and a different bit: the run's bits start a vector.
        vector = run_bit ? (1u << count) - 1 : 0;
        vector_mode = true;
    }
    vector = vector * 2 + (uint32_t)bit;
    count++;
    if (count == 15) {
        chunks += (char)((vector >> 8) | 0x80);
        chunks += (char)(vector & 0xff);
        vector_mode = false;
        vector = 0;
        count = 0;
    }
}

void rle_chunk_writer::add_many(int64_t seq, int bit, int64_t n) {
    bit = bit ? 1 : 0;
    while (n > 0) {
        if (!vector_mode && count > 0 && count < 16383 && bit == run_bit) {
            int64_t k = 16383 - count;
            if (k > n) k = n;
            count += (int)k;
            end_seq = seq + k;
            seq += k;
            n -= k;
            continue;
        }
        add(seq, bit);
        seq++;
        n--;
    }
}

str rle_chunk_writer::finish(const str& ssrc, int block_type, int thinning) {
    if (vector_mode) {
        vector <<= (15 - count);
        chunks += (char)((vector >> 8) | 0x80);
        chunks += (char)(vector & 0xff);
    } else {
        flush_run();
    }
    if (chunks.length() % 4 != 0) put16(chunks, 0);
    str block;
    block += (char)block_type;
    block += (char)(thinning & 0x0f);
    put16(block, (uint32_t)(chunks.length() / 4 + 2));
    put_ssrc(block, ssrc);
    put16(block, (uint32_t)(begin_seq < 0 ? 0 : begin_seq));
    put16(block, (uint32_t)(end_seq < 0 ? 0 : end_seq));
    block += chunks;
    clear();
    return block;
}

// --- quality estimates -----------------------------------------------------------------

int codec_quality_base(int codec) {
    if (codec <= 0) return 0;
    if (codec == codec_ulaw || codec == codec_alaw) return 8200;
    if (codec == codec_gsm) return 7200;
    if (codec == codec_linear) return 8600;
    if (codec == codec_g726) return 7800;
    if (codec == codec_g722) return 8400;
    if (codec == codec_g729) return 7000;
    return 0;
}

int mos_lq_estimate(int codec) {
    int base = codec_quality_base(codec);
    return base == 0 ? 127 : base / 200;
}

int mos_cq_estimate(int codec, int packet_time_ms, int round_trip_ms, int mean_jitter_ms) {
    int base = codec_quality_base(codec);
    if (base == 0) return 127;
    // d stays small enough that d * d + 200000 fits in 32 bits.
    int d = clamp_int((int64_t)packet_time_ms + round_trip_ms / 2, 0, 40000);
    int q = base * 200000 / (d * d + 200000);
    if (mean_jitter_ms >= 0 && mean_jitter_ms <= 199)
        q = (200 - mean_jitter_ms) * q / 200;
    else
        q = 0;
    int result = (q + 100) / 200;
    if (result < 10) result = 10;
    if (result > 50) result = 50;
    return result;
}

uint32_t isqrt64(uint64_t value) {
    uint64_t result = 0;
    uint64_t bit = (uint64_t)1 << 62;
    while (bit > value) bit >>= 2;
    while (bit != 0) {
        if (value >= result + bit) {
            value -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)result;
}

uint32_t ntp_middle_word(timestamp now) {
    uint32_t seconds = (uint32_t)(now.to_seconds() + 2208988800ull);
    uint32_t fraction = (uint32_t)(now.ms() % 1000) * 4294967u;
    return (seconds << 16) | (fraction >> 16);
}

// --- statistics --------------------------------------------------------------------------

void rtcp_statistics::reset() { *this = rtcp_statistics(); }

void rtcp_statistics::parse_xr_attribute(const str& text) {
    loss_rle_max = dup_rle_max = rcpt_times_max = 0;
    want_stat_summary = want_voip_metrics = 0;
    const char* p = text.data();
    int n = text.length();
    for (int i = 0; i < n;) {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
        int start = i;
        while (i < n && !(p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
        if (i == start) break;
        str word = text.substr(start, i - start);
        int eq = word.find("=");
        str name = eq < 0 ? word : word.left(eq);
        int32_t limit = 65536;
        if (eq >= 0) {
            str value = word.substr(eq + 1);
            limit = value.is_integer() ? value.to_int() : 0;
            if (limit < 0) limit = 0;
        }
        if (name.equals_nocase("pkt-loss-rle"))
            loss_rle_max = limit;
        else if (name.equals_nocase("pkt-dup-rle"))
            dup_rle_max = limit;
        else if (name.equals_nocase("pkt-rcpt-times"))
            rcpt_times_max = limit;
        else if (name.equals_nocase("stat-summary"))
            want_stat_summary = 1;
        else if (name.equals_nocase("voip-metrics"))
            want_voip_metrics = 1;
        // "rcvr-rtt" and unknown words: nothing.
    }
    enabled = (loss_rle_max > 0 || dup_rle_max > 0 || rcpt_times_max > 0 || want_stat_summary || want_voip_metrics)
                  ? 1
                  : 0;
}

void rtcp_statistics::add_jitter_sample(uint32_t rtp_time, uint32_t arrival) {
    if (jitter_started) {
        int32_t d = (int32_t)((rtp_time - prev_rtp_time) - (arrival - prev_arrival));
        int64_t a = d < 0 ? -(int64_t)d : (int64_t)d;
        if (a > INT32_MAX) a = INT32_MAX;
        int32_t ad = (int32_t)a;
        if (transit_count == 0 || ad < transit_min) transit_min = ad;
        if (ad > transit_max) transit_max = ad;
        transit_sum += (uint64_t)ad;
        transit_sum_squares += (uint64_t)ad * (uint64_t)ad;
        if (transit_count < INT32_MAX) transit_count++;
        jitter = (uint32_t)((int64_t)jitter + ((int64_t)ad - (int64_t)jitter) / 16);
    }
    prev_rtp_time = rtp_time;
    prev_arrival = arrival;
    jitter_started = 1;
}

received_packet* received_map::find_or_add(int32_t seq, size_t cap) {
    if (items.empty() || items.back().first < seq) {
        if (items.size() >= cap) return nullptr;
        items.emplace_back(seq, received_packet());
        return &items.back().second;
    }
    auto it = std::lower_bound(items.begin(), items.end(), seq,
                               [](const value_type& v, int32_t s) { return v.first < s; });
    if (it != items.end() && it->first == seq) return &it->second;
    if (items.size() >= cap) return nullptr;
    return &items.insert(it, value_type(seq, received_packet()))->second;
}

void rtcp_statistics::record_packet(int32_t seq, uint32_t rtp_time, uint32_t receipt_time) {
    received_packet* p = received.find_or_add(seq, max_received_entries);
    if (p == nullptr) return;
    if (p->count == 0) {
        p->rtp_time = rtp_time;
        p->receipt_time = receipt_time;
    }
    if (p->count < UINT32_MAX) p->count++;
}

void rtcp_statistics::add_rtt(int32_t sample) {
    if (sample < 0 || sample >= 655360) return;
    rtt_average = (int32_t)(((int64_t)rtt_samples * rtt_average + sample) / (rtt_samples + 1));
    if (rtt_samples < 16) rtt_samples++;
}

void rtcp_statistics::receive_rrt(const str& block, rtimestamp arrival) {
    if (block.length() < 12) return;
    rrt_ntp = block.substr(6, 4);
    rrt_arrival = arrival;
}

void rtcp_statistics::receive_dlrr(const str& local_ssrc, const str& block, timestamp now) {
    uint32_t n = ntp_middle_word(now);
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.substr(at, 4) != local_ssrc) continue;
        uint32_t rtt = n - get32(block, at + 4) - get32(block, at + 8);
        add_rtt((int32_t)rtt);
    }
}

// --- loss window ----------------------------------------------------------------------------

void rtcp_statistics::update_burst_state() {
    bool lost16 = (history & (1u << 16)) == 0;
    bool clean16 = (history & 0xffffu) == 0xffffu;
    if (!in_burst) {
        if (lost16 && !clean16) {
            in_burst = 1;
            burst_start = history_times[0];
        }
    } else if (lost16 && clean16) {
        in_burst = 0;
        burst_time += (int32_t)((history_times[2] - burst_start) / 8);
        burst_start = history_times[2];
        bursts++;
    }
    if (lost16) {
        lost++;
        if (in_burst)
            lost_in_burst++;
        else
            lost_in_gap++;
    }
    if (in_burst)
        burst_packets++;
    else
        gap_packets++;
}

void rtcp_statistics::packet_lost() {
    history <<= 1;
    for (int i = 0; i < 17; i++) history_times[i] = history_times[i + 1];
    history_times[17] = 0;
    packets++;
    update_burst_state();
}

void rtcp_statistics::packet_received(uint32_t time) {
    history = (history << 1) | 1;
    for (int i = 0; i < 17; i++) history_times[i] = history_times[i + 1];
    history_times[17] = time;
    if (packets == 0) first_time = time;
    last_time = time;
    packets++;
    update_burst_state();
}

void rtcp_statistics::feed_loss_window() {
    for (const auto& [s, entry] : received) {
        if (packets > 0) {
            sequence_step step = classify(last_seq, s);
            if (step == sequence_step::skip) continue;
            if (step == sequence_step::restart) {
                // A restarted stream: the window starts again clean instead
                // of taking every number in between as lost.
                history = 0xffffffffu;
                for (uint32_t& t : history_times) t = 0;
                in_burst = 0;
            } else {
                int64_t missing = (int64_t)s - last_seq - 1;
                // Once 17 losses filled the window every further loss only
                // counts, so a long hole costs no more than 17 steps.
                int64_t walked = 0;
                for (; walked < missing && walked < 40; walked++) packet_lost();
                int64_t rest = missing - walked;
                if (rest > 0) {
                    packets += (int32_t)rest;
                    lost += (int32_t)rest;
                    lost_in_burst += (int32_t)rest;
                    burst_packets += (int32_t)rest;
                }
            }
        }
        packet_received(entry.receipt_time);
        last_seq = s;
    }
}

// --- blocks -------------------------------------------------------------------------------------

void rtcp_statistics::build_voip_metrics_block(const str& remote_ssrc, int send_codec, int packet_time_ms) {
    if (remote_ssrc.empty()) return;
    feed_loss_window();

    int64_t open = in_burst ? ((int64_t)(uint32_t)(last_time - burst_start) + 4) / 8 : 0;
    int64_t burst_total = burst_time + open;
    int64_t burst_count = in_burst ? bursts + 1 : bursts;
    int64_t gap_count = (int64_t)bursts + 1;
    int64_t gap_total = ((int64_t)(uint32_t)(last_time - first_time) + 4) / 8 - burst_total;
    mean_burst = burst_count == 0 ? 0 : clamp_int((burst_total + burst_count / 2) / burst_count, 0, 65535);
    mean_gap = gap_count == 0 ? 0 : clamp_int((gap_total + gap_count / 2) / gap_count, 0, 65535);

    auto rate = [](int64_t part, int64_t whole) {
        return whole <= 0 ? 0 : clamp_int((part * 256 + whole / 2) / whole, 0, 255);
    };
    loss_rate = rate(lost, packets);
    discard_rate = rate(discarded, packets);
    burst_density = rate(lost_in_burst, burst_packets);
    gap_density = rate(lost_in_gap, gap_packets);

    int rtd = (int)((int64_t)rtt_average * 1000 / 65536);
    int lq = mos_lq_estimate(send_codec);
    int cq = mos_cq_estimate(send_codec, packet_time_ms, rtd, mean_jitter_ms);

    str b;
    b += (char)7;
    b += (char)0;
    put16(b, 8);
    put_ssrc(b, remote_ssrc);
    b += (char)loss_rate;
    b += (char)discard_rate;
    b += (char)burst_density;
    b += (char)gap_density;
    put16(b, (uint32_t)mean_burst);
    put16(b, (uint32_t)mean_gap);
    put16(b, (uint32_t)clamp_int(rtd, 0, 65535));
    put16(b, 0);                      // end system delay
    b += (char)127;                   // signal level
    b += (char)127;                   // noise level
    b += (char)127;                   // residual echo return loss
    b += (char)16;                    // Gmin
    b += (char)0;                     // R factor
    b += (char)0;                     // external R factor
    b += (char)lq;
    b += (char)cq;
    b += (char)0;                     // receiver configuration
    b += (char)0;                     // reserved
    put16(b, 0);                      // jitter buffer nominal
    put16(b, 0);                      // jitter buffer maximum
    put16(b, 0);                      // jitter buffer absolute maximum
    voip_metrics_block = b;
}

void rtcp_statistics::build_statistics_summary_block(const str& remote_ssrc) {
    int64_t prev = last_reported_seq;
    if (!seq_base_set && !received.empty()) prev = (int64_t)received.begin()->first - 1;
    int64_t begin = prev + 1, end = prev + 1;
    uint32_t lost_count = 0, duplicates = 0;
    if (!received.empty()) {
        begin = received.begin()->first;
        end = (int64_t)received.rbegin()->first + 1;
    }
    for (const auto& [s, entry] : received) {
        if (s != prev + 1) lost_count++;
        if (entry.count > 1) duplicates++;
        prev = s;
    }
    uint64_t n = transit_count > 0 ? (uint64_t)transit_count : 0;
    uint64_t mean = 0, deviation = 0;
    if (n > 0) {
        mean = (transit_sum + n / 2) / n;
        uint64_t mean_square = (transit_sum_squares + n / 2) / n;
        // A mean beyond 2^32 only comes from wrapped sums; no deviation then.
        if (mean < (1ull << 32) && mean_square >= mean * mean) deviation = isqrt64(mean_square - mean * mean);
    }
    mean_jitter_ms = (int32_t)((mean + 4) / 8 > INT32_MAX ? INT32_MAX : (mean + 4) / 8);

    str b;
    b += (char)6;
    b += (char)0xE0;
    put16(b, 9);
    put_ssrc(b, remote_ssrc);
    put16(b, (uint32_t)(begin & 0xffff));
    put16(b, (uint32_t)(end & 0xffff));
    put32(b, lost_count);
    put32(b, duplicates);
    put32(b, (uint32_t)(((int64_t)transit_min + 4) / 8));
    put32(b, (uint32_t)(((int64_t)transit_max + 4) / 8));
    put32(b, (uint32_t)mean_jitter_ms);
    put32(b, (uint32_t)((deviation + 4) / 8));
    put32(b, 0);
    stat_summary_block = b;
}

str rtcp_statistics::build_rle_block(const str& remote_ssrc, int block_type, int32_t limit) {
    if (limit > max_block_bytes) limit = max_block_bytes;
    rle_chunk_writer w;
    for (int t = 0; t <= 15; t++) {
        int64_t step = (int64_t)1 << t;
        int64_t prev = last_reported_seq;
        w.clear();
        for (const auto& [s, entry] : received) {
            if ((s & (step - 1)) != 0) continue;
            sequence_step kind = classify(prev, s);
            if (kind == sequence_step::skip) continue;
            if (kind == sequence_step::restart) {
                w.clear();
            } else {
                // The taken numbers between prev and s that did not arrive.
                int64_t first = (floor_div(prev, step) + 1) * step;
                int64_t missing = (s - first) / step;
                if (missing > 0) {
                    if (step == 1) {
                        w.add_many(first, 0, missing);
                    } else {
                        for (int64_t m = 0; m < missing; m++) w.add(first + m * step, 0);
                    }
                }
            }
            int bit = block_type == 1 ? 1 : (entry.count > 1 ? 1 : 0);
            w.add(s, bit);
            prev = s;
        }
        if (w.begin_seq < 0) w.begin_seq = w.end_seq = (int64_t)last_reported_seq + 1;
        str block = w.finish(remote_ssrc, block_type, t);
        if (block.length() < limit) return block;
    }
    return str();
}

str rtcp_statistics::build_loss_rle_block(const str& remote_ssrc) {
    return build_rle_block(remote_ssrc, 1, loss_rle_max);
}

str rtcp_statistics::build_duplicate_rle_block(const str& remote_ssrc) {
    return build_rle_block(remote_ssrc, 2, dup_rle_max);
}

str rtcp_statistics::build_receipt_times_block(const str& remote_ssrc) {
    int32_t limit = rcpt_times_max > max_block_bytes ? max_block_bytes : rcpt_times_max;
    for (int t = 0; t <= 15; t++) {
        int64_t step = (int64_t)1 << t;
        int64_t prev = last_reported_seq;
        str body;
        str times;
        int64_t group_first = -1, group_last = -1;
        auto close_group = [&]() {
            if (group_first < 0) return;
            put16(body, (uint32_t)(group_first & 0xffff));
            put16(body, (uint32_t)((group_last + 1) & 0xffff));
            body += times;
            times = str();
            group_first = -1;
        };
        for (const auto& [s, entry] : received) {
            if ((s & (step - 1)) != 0) continue;
            if (classify(prev, s) == sequence_step::skip) continue;
            if (group_first < 0 || s != group_last + step) {
                close_group();
                group_first = s;
            }
            group_last = s;
            put32(times, entry.receipt_time);
            prev = s;
        }
        close_group();
        str block;
        block += (char)3;
        block += (char)t;
        put16(block, (uint32_t)(body.length() / 4 + 1));
        put_ssrc(block, remote_ssrc);
        block += body;
        if (block.length() < limit) return block;
    }
    return str();
}

str rtcp_statistics::build_dlrr_block(const str& remote_ssrc, rtimestamp now) {
    if (rrt_ntp.length() != 4) return str();
    str b;
    b += (char)5;
    b += (char)0;
    put16(b, 3);
    put_ssrc(b, remote_ssrc);
    b += rrt_ntp;
    int64_t ms = (now - rrt_arrival).ns() / 1000000;
    if (ms < 0) ms = 0;
    put32(b, (uint32_t)((uint64_t)ms * 65536 / 1000));
    return b;
}

str rtcp_statistics::build_xr_packet(const str& remote_ssrc, const str& local_ssrc, rtimestamp now) {
    if (received.empty()) return str();
    if (!seq_base_set) {
        last_reported_seq = received.begin()->first - 1;
        seq_base_set = 1;
    }
    str blocks;
    if (loss_rle_max > 0) blocks += build_loss_rle_block(remote_ssrc);
    if (dup_rle_max > 0) blocks += build_duplicate_rle_block(remote_ssrc);
    if (rcpt_times_max > 0) blocks += build_receipt_times_block(remote_ssrc);
    blocks += build_dlrr_block(remote_ssrc, now);
    if (want_stat_summary) blocks += stat_summary_block;
    if (want_voip_metrics) blocks += voip_metrics_block;
    last_reported_seq = received.rbegin()->first;
    received.clear();
    rrt_ntp = str();
    rrt_arrival = rtimestamp();

    str packet;
    packet += (char)0x80;
    packet += (char)207;
    put16(packet, (uint32_t)((blocks.length() + 4) / 4));
    put_ssrc(packet, local_ssrc);
    packet += blocks;
    return packet;
}
