/*
 * Turns one SNMPv1 GetRequest datagram into at most one response datagram and keeps no state
 * between packets. snmp_handle_packet checks the sender against the configured list before
 * snmp_response parses a byte. The parser walks the nested TLVs with ber_reader, and for each
 * requested variable snmp_get_value matches the object identifier and takes the number from
 * snmp_item_value. The answers are collected as encoded bytes and wrapped from the inside out,
 * since each length has to be known before its header can be written.
 */
#include "provisioning/snmp_agent.h"

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "calls/call_hangup.h"
#include "config/table.h"
#include "core/log.h"
#include "sipserver/cpu_load.h"
#include "provisioning/email_counters.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"

namespace {

void slog(int level, const str& text, const str& context = str::null) {
    if (log_enabled(LOG_SNMP, level)) write_log(LOG_SNMP, level, text, context);
}

str hex_of(const str& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < bytes.length(); i++) {
        unsigned b = bytes.at(i);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A TLV with its length in short form below 128 bytes and long form above,
// so large answers stay well-formed.
str tlv(byte tag, const str& content) {
    str out;
    out += (char)tag;
    int n = content.length();
    if (n < 128) {
        out += (char)n;
    } else if (n < 256) {
        out += (char)0x81;
        out += (char)n;
    } else {
        // Two length bytes cover contents up to 65535 bytes: 300 is written as 82 01 2C.
        out += (char)0x82;
        out += (char)(n >> 8);
        out += (char)(n & 0xff);
    }
    return out + content;
}

// A reader that never goes past the datagram: each length is checked
// against the bytes left.
struct ber_reader {
    // Held by reference, so the string must outlive the reader.
    const str& data;
    int pos;
    // One past the last readable byte. snmp_response narrows it on entering a nested TLV, so that
    // inner fields cannot run into bytes behind their container.
    int end;
    // Stays false after the first failed header, so each later read fails too.
    bool ok = true;

    // On success pos stands on the first content byte and length bytes are known to be there. On
    // failure pos may have moved, so the reader cannot be used to try again.
    bool take_header(unsigned& tag, int& length) {
        if (!ok || pos + 2 > end) return ok = false;
        tag = data.at(pos++);
        unsigned first = data.at(pos++);
        if (first < 0x80) {
            length = (int)first;
        } else if (first == 0x81 || first == 0x82) {
            // The low seven bits give the number of length bytes: 81 C8 means 200, 82 01 2C means
            // 300. The indefinite form 80 and longer forms are refused below.
            int count = (int)(first & 0x7f);
            if (pos + count > end) return ok = false;
            length = 0;
            for (int i = 0; i < count; i++) length = length * 256 + (int)data.at(pos++);
        } else {
            return ok = false;
        }
        if (length > end - pos) return ok = false;
        return true;
    }
    // A whole TLV as bytes (tag, length and content).
    bool take_tlv(str& whole, unsigned& tag, str& content) {
        // The start is kept so that whole includes the header exactly as received; the response
        // echoes the request id and object identifiers from such copies.
        int start = pos, length = 0;
        if (!take_header(tag, length)) return false;
        content = data.substr(pos, length);
        pos += length;
        whole = data.substr(start, pos - start);
        return true;
    }
};

int64_t leg_count_of_trunk(uint32_t row) {
    return legs.count(str("trunk"), str::format("%u", row));
}

// Appends one encoded variable to varbinds, or leaves it unchanged when the result is false. Item
// 0 is the exception: it returns true and adds nothing.
bool snmp_get_value(const str& oid_tlv, str& varbinds) {
    if (oid_tlv.length() < 2 || oid_tlv.at(0) != 0x06) return false;
    // Drops the tag and a single length byte. An identifier with a longer length form then starts
    // with a byte of 81 or more, which cannot decode to 43, and fails the prefix comparison.
    str oid = oid_tlv.substr(2);
    // The first two arcs share one number, 40 * 1 + 3 = 43, which stands for 1.3.
    static const uint32_t prefix[] = {43, 6, 1, 4, 1, snmp_enterprise_number, 1};
    for (uint32_t expected : prefix) {
        uint32_t v = 0;
        if (!ber_take_subidentifier(oid, v) || v != expected) return false;
    }
    uint32_t item = 0, row = 0;
    if (!ber_take_subidentifier(oid, item)) return false;
    if (item > 14) return false;
    if (item == 0) {
        slog(8, str::format("SNMP: Unknown ID %d", 0));
        return true;
    }
    // Item 14 alone reads a further number, the trunk's row id. For the others what follows the
    // item is ignored, so an identifier ending in 5 and one ending in 5.0 give the same value.
    bool has_row = item == 14 && ber_take_subidentifier(oid, row);
    int64_t value = 0;
    if (!snmp_item_value(item, has_row, row, value)) return false;
    varbinds += tlv(0x30, oid_tlv + tlv(0x02, ber_encode_integer(value)));
    return true;
}

}  // namespace

str ber_encode_integer(int64_t value) {
    if (value < 0) value = 0;
    if (value > 2147483647) value = 2147483647;
    str out;
    // Runs at least once, so that zero becomes one byte 00 rather than empty content.
    do {
        str b;
        b += (char)(value & 0xff);
        out = b + out;
        value >>= 8;
    } while (value > 0);
    // A set top bit would make the number read as negative, so 200 becomes 00 C8.
    if (out.at(0) & 0x80) out = str('\0', 1) + out;
    return out;
}

// Each byte carries seven bits, highest first, and a set top bit means more follow: 83 F8 0B is 3
// * 16384 + 120 * 128 + 11 = 64523. On failure oid and value stay as they were.
bool ber_take_subidentifier(str& oid, uint32_t& value) {
    uint64_t v = 0;
    for (int i = 0; i < oid.length() && i < 5; i++) {
        unsigned b = oid.at(i);
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            // Five bytes can carry 35 bits, hence the 64-bit accumulator and this check before
            // narrowing.
            if (v > 0xffffffffu) return false;
            value = (uint32_t)v;
            oid = oid.substr(i + 1);
            return true;
        }
    }
    return false;
}

bool snmp_item_value(uint32_t item, bool has_row, uint32_t row, int64_t& value) {
    switch (item) {
    case 1: value = cobjs.row_count(); return true;
    case 2: value = registrations.row_count(); return true;
    case 3: value = messages.row_count(); return true;
    // Counters kept by their owners: read without a lock, as a snapshot.
    case 4: value = finished_calls_unconnected; return true;
    case 5: value = finished_calls_connected; return true;
    case 7: value = email_statistics.delivered.load(std::memory_order_relaxed); return true;
    case 8: value = email_statistics.failed.load(std::memory_order_relaxed); return true;
    case 9: value = email_statistics.last_failed.load(std::memory_order_relaxed); return true;
    case 6: value = get_cpu_load(); return true;
    case 10: value = sip_receive; return true;
    case 11: value = sip_transmit; return true;
    case 12: value = (int64_t)(str::allocated_size > 0x7fffffffu ? 0x7fffffffu : str::allocated_size); return true;
    case 13: value = legs.row_count(); return true;
    case 14:
        // The range check comes before the cast to int. A row that does not exist is refused, so
        // it cannot be mistaken for a trunk with no calls.
        if (!has_row || row > 0x7fffffffu || !trunks.has_row((int)row)) return false;
        value = leg_count_of_trunk(row);
        return true;
    default: return false;
    }
}

str snmp_response(const str& data) {
    ber_reader r{data, 0, data.length()};
    unsigned tag = 0;
    int length = 0;
    if (!r.take_header(tag, length) || tag != 0x30) {
        slog(5, str("SNMP: Not a SNMP PDU (packet ignored)"));
        return str();
    }
    // Bytes of the datagram behind the outer sequence are ignored.
    r.end = r.pos + length;
    str community = get_setting(s_ip_snmp_community);
    // Version 0 as an INTEGER, then the community's tag and length. With the community "abc" the
    // whole is 02 01 00 04 03 61 62 63, so one comparison checks version and community, and the
    // same bytes open the response.
    str expected = str((byte)2, (byte)1, (byte)0, (byte)4);
    expected += (char)community.length();
    expected += community;
    if (community.length() > 127 || data.substr(r.pos, expected.length()) != expected ||
        r.end - r.pos < expected.length()) {
        slog(5, str::format("SNMP: Expecting SNMPv1 community %s (packet ignored)", community));
        return str();
    }
    r.pos += expected.length();
    if (r.pos >= r.end || data.at(r.pos) != 0xA0) {
        str context = log_enabled(LOG_SNMP, 9) ? hex_of(data) : str::null;
        slog(5, str("SNMP: Expecting GET (packet ignored)"), context);
        return str();
    }
    str request_id, id_content, skipped, vb_list, whole;
    unsigned t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    // The comma expression narrows end to the request itself after its header is read and before
    // its four fields are: request id, error status, error index and variable list. The order of
    // these operands therefore matters.
    if (!r.take_header(tag, length) || (r.end = r.pos + length, false) || !r.take_tlv(request_id, t1, id_content) ||
        !r.take_tlv(whole, t2, skipped) || !r.take_tlv(whole, t3, skipped) || !r.take_tlv(whole, t4, vb_list) ||
        t1 != 0x02 || t4 != 0x30) {
        slog(5, str("SNMP: Not a SNMP PDU (packet ignored)"));
        return str();
    }
    str varbinds;
    ber_reader v{vb_list, 0, vb_list.length()};
    // A malformed entry drops the whole response, while a well-formed entry that is not a sequence
    // is skipped.
    while (v.pos < v.end) {
        str vb_whole, vb_content;
        unsigned vb_tag = 0;
        if (!v.take_tlv(vb_whole, vb_tag, vb_content)) {
            slog(5, str("SNMP: Not a SNMP PDU (packet ignored)"));
            return str();
        }
        if (vb_tag != 0x30) continue;
        ber_reader o{vb_content, 0, vb_content.length()};
        str oid_tlv, oid_content;
        unsigned oid_tag = 0;
        if (!o.take_tlv(oid_tlv, oid_tag, oid_content) || !snmp_get_value(oid_tlv, varbinds))
            slog(8, str::format("SNMP: Received unknown object identifier %s", hex_of(oid_tlv.empty() ? vb_content : oid_tlv)));
    }
    // The two zeros are the error status and error index of the response, placed behind the echoed
    // request id.
    str zero = str((byte)2, (byte)1, (byte)0);
    str pdu = tlv(0xA2, request_id + zero + zero + tlv(0x30, varbinds));
    return tlv(0x30, expected + pdu);
}

void snmp_handle_packet(UDP& socket, const str& data, const ip_address& source) {
    if (data.empty()) return;
    str trusted = get_setting(s_snmp_trusted_ip).trim(str(" \t"));
    // An empty list matches nobody, so the agent stays silent until sources are configured.
    if (trusted.empty() || !match_address_list(source.address, trusted)) {
        slog(5, str::format("SNMP: Received packet from non-trusted source %s", address_to_text(source)));
        return;
    }
    str response = snmp_response(data);
    if (response.empty() || !socket.set_destination(source)) return;
    socket.send(response);
}
