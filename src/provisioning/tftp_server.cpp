/*
 * Sends files to TFTP clients and stores their uploads, each transfer on a UDP port of its own
 * with a session in tftp_transfers under that port number. Requests reach tftp_handle_request on
 * the listening socket; the packets that follow go to tftp_handle_transfer_packet with the session
 * they belong to. A download is driven by acknowledgements, each leading to the next block, and by
 * a timer that repeats an unanswered one; an upload is driven by the client's blocks. Timers carry
 * the port instead of a pointer and look the session up again. Erasing a session from the map is
 * what ends it, so references and iterators to it must not be used afterwards.
 */
#include "provisioning/tftp_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/file_names.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/netconf.h"
#include "provisioning/pnp_files.h"

std::map<int, tftp_session> tftp_transfers;

namespace {

// A block shorter than this marks the end of a transfer, in both directions.
constexpr int block_size = 512;
constexpr int expiry_seconds = 60;
// Counts the first sending too: a block goes out at most four times, one second apart, and the
// fifth call of tftp_retransmit gives up.
constexpr int max_transmissions = 4;

void tlog(int level, const str& text) {
    if (log_enabled(LOG_TFTP, level)) write_log(LOG_TFTP, level, text, str::null);
}

str two_bytes(int value) { return str((byte)((value >> 8) & 0xff), (byte)(value & 0xff)); }

// The caller makes sure that offset + 1 lies inside the data.
int read16(const str& data, int offset) { return (int)(data.at(offset) << 8 | data.at(offset + 1)); }

void send_to(UDP& socket, const str& packet, const ip_address& to) {
    if (socket.set_destination(to)) socket.send(packet);
}

void tftp_send_error(UDP& socket, int code, const char* message, const ip_address& to) {
    str packet = str((byte)0, (byte)5) + two_bytes(code) + str(message);
    packet += '\0';
    send_to(socket, packet, to);
}

void tftp_send_ack(tftp_session& s, int block) {
    send_to(s.socket, str((byte)0, (byte)4) + two_bytes(block & 0xffff), s.peer);
}

void remove_session(std::map<int, tftp_session>::iterator it) { tftp_transfers.erase(it); }

// Called anew for each new block of a download but not for repeats, so a repeated block does not
// extend the session's life.
void arm_expiry(tftp_session& s, int port) {
    s.expiry.start(http_thread_queue, rtimestamp::from_seconds(expiry_seconds),
                   callback(tftp_session_expired, port));
}

// Builds the block numbered s.block and hands it to tftp_retransmit for sending. The source is
// consumed on the way (file position or remaining data), so a repeat has to use last_packet and
// must not come back here.
void tftp_send_next_block(tftp_session& s, int port) {
    str chunk;
    if (s.from_file) {
        char buffer[block_size];
        ssize_t n = ::read(s.fd, buffer, block_size);
        if (n > 0) chunk = str(buffer, (int)n);
    } else {
        chunk = s.data.left(block_size);
        s.data = s.data.substr(chunk.length());
    }
    // Remembered now because the acknowledgement of this block decides whether to go on. Content
    // of exactly 1024 bytes goes out as blocks of 512, 512 and 0 bytes, the empty one telling the
    // client that it is complete.
    s.last_block = chunk.length() < block_size;
    arm_expiry(s, port);
    // Block numbers travel as 16 bits and wrap to 0 after 65535, as common
    // clients expect, so files of 32 MiB and more still complete.
    s.last_packet = str((byte)0, (byte)3) + two_bytes(s.block & 0xffff) + chunk;
    // Must be reset before the call below, which counts this first sending and starts the repeat
    // timer.
    s.transmissions = 0;
    tftp_retransmit(port);
}

// Counts the sessions of one address and all of them; a request beyond the
// limits is refused so that a spoofed sender cannot make us repeat blocks
// at a victim without end. The host itself (a local provisioning proxy,
// tests) is bounded by the total alone, as on the web port.
bool within_limits(const ip_address& source) {
    if ((int)tftp_transfers.size() >= tftp_max_transfers) return false;
    if (is_loopback_address(source.address)) return true;
    int same = 0;
    for (auto& t : tftp_transfers)
        if (t.second.peer.address == source.address) same++;
    return same < tftp_max_transfers_per_address;
}

// Opens the transfer socket; on failure answers ERROR 0 from the listening
// socket so the phone need not wait for its time-out.
std::map<int, tftp_session>::iterator open_session(UDP& listening, const ip_address& source, const str& local) {
    // Port 0 lets the system choose a free port, which becomes the session's key. The caller fills
    // in the rest of the session before it sends anything.
    UDP socket;
    if (!socket.open(0, local, false)) {
        tlog(3, str::format("TFTP: Could not open a transfer port for %s", address_to_text(source)));
        tftp_send_error(listening, 0, "Could not open transfer port", source);
        return tftp_transfers.end();
    }
    int port = socket.get_local_port();
    tlog(7, str::format("Open TFTP port %d", port));
    // try_emplace keeps an existing entry, so a session left under the same port number has to go
    // first, or the new transfer would inherit its state.
    tftp_transfers.erase(port);
    auto it = tftp_transfers.try_emplace(port).first;
    it->second.socket = socket;
    it->second.peer = source;
    return it;
}

str any_address_for(const ip_address& source) {
    // The local address must be of the same family as the client's: 16 bytes for IPv6, else the
    // IPv4 form.
    return source.address.length() == 16 ? str('\0', 16) : c_0_0_0_0;
}

int hex_value(unsigned c) {
    if (c >= '0' && c <= '9') return (int)(c - '0');
    if (c >= 'a' && c <= 'f') return (int)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (int)(c - 'A' + 10);
    return -1;
}

// An incomplete or invalid escape is kept literally: "a%20b+c" gives "a b c", while "50%" and
// "%zz" stay as they are.
str url_decode(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.length() + 0 && hex_value(text.at(i + 1)) >= 0 &&
                   hex_value(text.at(i + 2)) >= 0) {
            out += (char)(hex_value(text.at(i + 1)) * 16 + hex_value(text.at(i + 2)));
            i += 2;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Looks for a regular file in the tftp directory first and generates a provisioning file when
// there is none. A request for neither is answered with an error from the listening socket, since
// no session exists at that point.
void tftp_read_request(UDP& socket, const str& packet, const ip_address& source) {
    str name = until_nul(packet.substr(2));
    for (auto& t : tftp_transfers) {
        // A client that repeats its request has probably missed the first block, which the
        // session's own timer sends again. The test stands before the limits so that a repeat is
        // not counted as a further transfer.
        if (t.second.peer == source && t.second.name == name && !t.second.writing) {
            tlog(7, str::format("TFTP: Message repetition, dropping read request for %s", name));
            return;
        }
    }
    if (!within_limits(source)) {
        tlog(5, str::format("TFTP: Too many transfers, dropping request from %s", address_to_text(source)));
        return;
    }
    if (is_safe_file_name(name)) {
        str path = str("tftp/") + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // Opening a directory for reading succeeds, so the type is checked on the open descriptor.
        // Setting fd to -1 lets the request go on to the generated files.
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            auto it = open_session(socket, source, any_address_for(source));
            if (it == tftp_transfers.end()) {
                ::close(fd);
                return;
            }
            it->second.name = name;
            it->second.from_file = true;
            // From here the session owns the descriptor and its destructor closes it, which
            // depends on from_file being set as well. Before this point each way out has to close
            // fd itself.
            it->second.fd = fd;
            tlog(6, str::format("TFTP: Request for %s from %s", name, ip_to_text(source.address, false)));
            tftp_send_next_block(it->second, it->first);
            return;
        }
    }
    bool use_mac = get_setting(s_pnp_use_mac) == "true";
    str mac, vendor;
    // ARP knows IPv4 neighbours alone, so an IPv6 client is served without a MAC.
    if (use_mac && source.address.length() == 4) mac = get_mac_address_from_arp(source.address);
    if (!mac.empty()) vendor = find_vendor_by_mac(mac);
    if (use_mac && !mac.empty() && vendor.empty())
        tlog(8, str::format("Could not identify phone vendor for MAC %s", mac));
    // A MAC of no known vendor counts as none: the account search gets an empty text and the
    // template variables have no "mac".
    if (vendor.empty()) mac = str();
    std::map<str, str> vars;
    vars[str("ip")] = source.address;
    vars[str("filename")] = name;
    if (!mac.empty()) vars[str("mac")] = mac;
    int question = name.find("?");
    str base = question < 0 ? name : name.left(question);
    // For "a.cfg?x=1" the lookup uses "a.cfg", x becomes a variable with the value 1, and
    // "filename" keeps the whole requested name.
    if (question >= 0) tftp_parse_query(name.substr(question + 1), vars);
    bool needs_account = false;
    str key = find_pnp_file(base, str("tftp"), needs_account);
    if (!key.empty()) {
        std::vector<int> accounts = find_accounts_for_mac(mac);
        str content = generate_pnp_file(accounts, key, vars);
        // The content is generated before a port is opened, so an empty result needs no session to
        // be undone.
        if (!content.empty()) {
            auto it = open_session(socket, source, any_address_for(source));
            if (it == tftp_transfers.end()) return;
            it->second.name = name;
            it->second.data = content;
            tlog(6, str::format("TFTP: Request for %s from %s", name, ip_to_text(source.address, false)));
            tftp_send_next_block(it->second, it->first);
            return;
        }
    }
    tlog(6, str::format("TFTP: File %s not found", name));
    tftp_send_error(socket, 1, "File Not Found", source);
}

void tftp_write_request(UDP& socket, const str& packet, const ip_address& source) {
    str name = until_nul(packet.substr(2));
    // An upload that will not be stored is refused at once rather than
    // received in full and reported as a success.
    if (get_setting(s_tftp_write) != "true" || !is_safe_file_name(name)) {
        tlog(5, str::format("TFTP: Write request for %s from %s refused", name, address_to_text(source)));
        tftp_send_error(socket, 2, "Access violation", source);
        return;
    }
    if (!within_limits(source)) {
        tlog(5, str::format("TFTP: Too many transfers, dropping request from %s", address_to_text(source)));
        return;
    }
    str local = socket.get_local_address();
    // Replies leave from the address the listening socket is bound to when it reports a usable
    // one, else from the wildcard address of the client's family.
    if (local.length() != 4 && local.length() != 16) local = any_address_for(source);
    auto it = open_session(socket, source, local);
    if (it == tftp_transfers.end()) return;
    tftp_session& s = it->second;
    s.writing = true;
    s.name = name;
    arm_expiry(s, it->first);
    // Acknowledging block 0 accepts the request and tells the client to start sending.
    tftp_send_ack(s, 0);
}

// Stores a block only if it is the next one expected. Any other number is just acknowledged again,
// because the client may have missed the earlier acknowledgement, and its data is not appended
// twice.
void handle_data(std::map<int, tftp_session>::iterator it, const str& packet) {
    tftp_session& s = it->second;
    int number = read16(packet, 2);
    if (!s.writing) return;
    if (!s.complete && number == (s.block & 0xffff)) {
        if (s.block > tftp_max_upload_blocks) {
            tlog(5, str::format("TFTP: Upload of %s is too big", s.name));
            tftp_send_error(s.socket, 3, "Disk full or allocation exceeded", s.peer);
            // This destroys s, so the error is sent through its socket beforehand and nothing may
            // touch s after it.
            remove_session(it);
            return;
        }
        str chunk = packet.substr(4);
        s.received += chunk;
        s.block++;
        if (chunk.length() < block_size) {
            // The session stays after the last block so that a repeat of it can still be
            // acknowledged; the expiry timer removes it.
            s.complete = true;
            if (log_enabled(LOG_TFTP, 6))
                write_log(LOG_TFTP, 6, str::format("TFTP: Receive %s:", s.name),
                          str::format("%d bytes", s.received.length()));
            if (!write_file(s.received, str("tftp/") + s.name))
                tlog(3, str::format("TFTP: Could not store %s", s.name));
            // The upload is held in memory until it is complete, and the session outlives it, so
            // the buffer is released here.
            s.received = str();
        }
    }
    tftp_send_ack(s, number);
}

}  // namespace

// Runs on each erase from tftp_transfers. The descriptor is closed only for file downloads, since
// generated content and uploads never set it.
tftp_session::~tftp_session() {
    if (from_file && fd >= 0) ::close(fd);
    expiry.cancel();
    retransmit.cancel();
}

// Without a terminating NUL the result is empty rather than the rest of the packet, so an
// unterminated file name counts as no name.
str until_nul(const str& text) {
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) == 0) return text.left(i);
    return str();
}

// "a=1&B=x%20y&flag" sets a to "1", b to "x y" and flag to an empty text; of repeated keys the
// last one wins. Pairs are split before decoding, so an escaped "&" or "=" stays part of its
// value.
void tftp_parse_query(const str& query, std::map<str, str>& vars) {
    int start = 0;
    while (start <= query.length()) {
        int amp = query.substr(start).find("&");
        str pair = amp < 0 ? query.substr(start) : query.substr(start, amp);
        int eq = pair.find("=");
        if (!pair.empty()) {
            // Decoding and lower-casing come before the comparison with the reserved names, so
            // "%49P" is recognised as "ip" too.
            str key = url_decode(eq < 0 ? pair : pair.left(eq)).to_lower();
            str value = eq < 0 ? str() : url_decode(pair.substr(eq + 1)).trim(str(" \t\r\n"));
            // What identifies the phone comes from the network, never from
            // the name it asks for.
            if (key != "ip" && key != "mac" && key != "filename" && !key.empty()) vars[key] = value;
        }
        if (amp < 0) break;
        start += amp + 1;
    }
}

void tftp_handle_request(UDP& socket, const str& data, const ip_address& source) {
    if (data.length() < 2 || data.at(0) != 0) return;
    if (data.at(1) == 1) tftp_read_request(socket, data, source);
    else if (data.at(1) == 2) tftp_write_request(socket, data, source);
}

// May erase the session, after which the iterator is invalid: a caller walking the map has to step
// to the next entry before the call.
void tftp_handle_transfer_packet(std::map<int, tftp_session>::iterator it, const str& data,
                                 const ip_address& source) {
    tftp_session& s = it->second;
    if (!(source == s.peer)) {
        // A packet from another address or port is answered, but the transfer with the real peer
        // goes on untouched.
        tftp_send_error(s.socket, 5, "Unknown transfer ID", source);
        return;
    }
    // Four bytes are the opcode and the block number or error code that the cases below read.
    if (data.length() < 4 || data.at(0) != 0) return;
    switch (data.at(1)) {
    case 4:
        // An acknowledgement of any other block is ignored. Answering a duplicate with the next
        // block would make every later block go out twice; lost blocks are left to the timer.
        if (s.writing || read16(data, 2) != (s.block & 0xffff)) return;
        if (s.last_block) {
            tlog(8, str("TFTP: Transfer finished successfully"));
            remove_session(it);
            return;
        }
        s.block++;
        tftp_send_next_block(s, it->first);
        return;
    case 3: handle_data(it, data); return;
    case 5: {
        int code = read16(data, 2);
        str message = data.substr(4);
        if (!message.empty() && message.at(message.length() - 1) == 0) message = message.left(message.length() - 1);
        // Code 0 is logged at a more detailed level than the other codes, and either way the
        // session ends without a reply.
        tlog(code == 0 ? 9 : 5, str::format("TFTP: Received error %d: %s", code, message));
        remove_session(it);
        return;
    }
    default: return;
    }
}

// Does the first sending as well as the repeats. When the timer fires after the transfer has
// ended, the lookup finds nothing and the call does nothing.
void tftp_retransmit(int port) {
    auto it = tftp_transfers.find(port);
    if (it == tftp_transfers.end()) return;
    tftp_session& s = it->second;
    s.transmissions++;
    if (s.transmissions > max_transmissions) {
        tlog(3, str::format("TFTP: Retransmit timeout on %s", address_to_text(s.peer)));
        remove_session(it);
        return;
    }
    send_to(s.socket, s.last_packet, s.peer);
    s.retransmit.start(http_thread_queue, rtimestamp::from_seconds(1), callback(tftp_retransmit, port));
}

void tftp_session_expired(int port) {
    auto it = tftp_transfers.find(port);
    if (it == tftp_transfers.end()) return;
    tlog(7, str::format("Close TFTP port %d", port));
    remove_session(it);
}

// Clearing the map runs each session's destructor, which closes its file and cancels its timers.
void tftp_remove_all_sessions() { tftp_transfers.clear(); }
