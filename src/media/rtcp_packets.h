// The RTCP packets a leg sends and reads (RFC 3550, RFC 3611) and their
// SRTCP protection (RFC 3711), as plain functions over bytes; the leg's
// report schedule and receive path (rtcp_reports.cpp) put them together.
//
// Every reader is bounded by the datagram: a length field that runs past
// its packet ends the walk.
//
// No state, no lock: callers hold srv_run_mutex for the leg they serve.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"

struct srtp_context;

// RTCP packet types.
constexpr int rtcp_type_sr = 200;
constexpr int rtcp_type_rr = 201;
constexpr int rtcp_type_sdes = 202;
constexpr int rtcp_type_bye = 203;
constexpr int rtcp_type_xr = 207;

// XR block types read from the peer.
constexpr int xr_block_rrt = 4;
constexpr int xr_block_dlrr = 5;
constexpr int xr_block_voip_metrics = 7;
constexpr int voip_metrics_block_length = 36;

// A copy of one RTCP packet with its length field (bytes 2 and 3) set to
// its 32-bit words minus one, counted up to the next multiple of 4, and
// zero bytes up to that multiple; a packet that already ends on a multiple
// of 4 gains nothing, so it stays valid inside a compound. Empty stays
// empty.
str pad_rtcp_packet(const str& packet);

// What the sender report says about the leg's own stream and its report
// block about the peer's.
struct sender_report_fields {
    str local_ssrc;                // 4 bytes
    uint32_t tx_timestamp = 0;
    uint32_t tx_packets = 0;
    uint32_t tx_octets = 0;
    // The report block, only when remote_ssrc is known.
    str remote_ssrc;
    uint32_t rx_packets = 0;
    int32_t lost = 0;              // packets the leg had to fill in
    uint32_t rx_ext_seq = 0;
    uint32_t jitter = 0;           // written as the leg keeps it (ms)
    str last_sr_ntp;               // empty: no SR received, LSR and DLSR 0
    timestamp last_sr_arrival;
};

// The sender report (not yet padded) at the wall-clock time now.
str build_sender_report(const sender_report_fields& f, timestamp now);
// SDES with the one CNAME item; cname carries its trailing zero byte.
str build_sdes_cname(const str& local_ssrc, const str& cname);
// BYE of the leg's source with a reason text (cut to 255 bytes).
str build_rtcp_bye(const str& local_ssrc, const str& reason);

// SRTCP protection of a compound packet with a given index (31 bits): the
// bytes after the first 8 encrypted, the E flag and index appended, then
// the master key identifier when there is one, then the tag over header to
// index. False (packet unchanged) when the context has no keys or the
// packet is shorter than 8 bytes.
bool protect_srtcp(srtp_context& context, str& packet, uint32_t index, const str& mki);

enum class srtcp_result { ok, too_short, wrong_mac };
// Checks and removes the SRTCP trailer of a received datagram: too_short
// when header, index, identifier and tag do not fit (nothing else is
// looked at), wrong_mac when the tag does not match (or the context has no
// keys); on ok the packet is the plain compound.
srtcp_result unprotect_srtcp(srtp_context& context, str& packet, int mki_length);

// Walks a compound packet: the next part from offset (its whole length from
// its length field), advancing offset. False when no more than 4 bytes
// remain or the part's length runs past the packet.
bool next_rtcp_part(const str& packet, int& offset, str& part);
// Walks the blocks of an XR packet the same way, from offset 8 on.
bool next_xr_block(const str& xr, int& offset, str& block);

// Big-endian 32 bits at offset (the caller has checked the length).
uint32_t rtcp_get32(const str& s, int offset);
