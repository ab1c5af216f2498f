// The TFTP server over loopback sockets: block sequences of stored files,
// generated configurations, the names that may not read the disk, repeated
// and excess requests, lost acknowledgements, uploads and their refusal,
// foreign transfer IDs, block-number wrap and malformed packets.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/udp.h"
#include "config/pnp_entries.h"
#include "provisioning/tftp_server.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// The opcode takes two bytes, high byte first. The body is appended with its length, so it may
// contain zero bytes.
str packet(int opcode, const std::string& body) {
    str p((byte)0, (byte)opcode);
    p.append(body.data(), (int)body.size());
    return p;
}
// The count of 7 is needed because the literal begins with a zero byte: it ends the name, and
// octet with its own zero follows.
str rrq(const std::string& name) { return packet(1, name + std::string("\0octet\0", 7)); }
str wrq(const std::string& name) { return packet(2, name + std::string("\0octet\0", 7)); }
// Block numbers go high byte first, so 258 is sent as 01 02.
str ack(int block) { return packet(4, std::string{(char)(block >> 8), (char)(block & 0xff)}); }
str data_packet(int block, const std::string& bytes) {
    return packet(3, std::string{(char)(block >> 8), (char)(block & 0xff)} + bytes);
}

// Plays the phone: a loopback socket on a port chosen by the system, and the address that the
// tests pass to the server as the sender.
struct client {
    UDP socket;
    ip_address address;
    client() {
        EXPECT_TRUE(socket.open(0, parse_ip_address(str("127.0.0.1")), false));
        address = ip_address(parse_ip_address(str("127.0.0.1")), socket.get_local_port());
    }
    // The next datagram within a second; empty when none came.
    str next(ip_address& from) {
        pollfd p{socket.get_socket(), POLLIN, 0};
        // After a second without a datagram the result is empty, for which opcode() gives -1, so a
        // missing answer fails a check instead of blocking the test.
        if (poll(&p, 1, 1000) <= 0) return str();
        str d;
        socket.receive(d, from);
        return d;
    }
    // Waits 100 ms and reads nothing. A datagram still queued counts as noise, so a test must
    // first take the answers it expects.
    bool silent() {
        pollfd p{socket.get_socket(), POLLIN, 0};
        return poll(&p, 1, 100) == 0;
    }
};

int opcode(const str& p) { return p.length() >= 2 ? (int)(p.at(0) << 8 | p.at(1)) : -1; }
// Bytes 2 and 3 hold the block number in DATA and ACK packets and the error code in ERROR packets,
// so the tests use this for both.
int number(const str& p) { return p.length() >= 4 ? (int)(p.at(2) << 8 | p.at(3)) : -1; }

// The level of the last line with exactly this text, or -1 when there is none. The lock is held
// because the list is shared with the code that logs.
int level_of(const std::string& text) {
    mutex_holder h(log_mutex);
    int level = -1;
    for (const log_record& r : log_entries)
        if (r.text.to_string() == text) level = r.level;
    return level;
}

class tftp_server : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        std::filesystem::create_directories("tftp");
        std::filesystem::create_directories("html");
        ASSERT_TRUE(listen.open(0, parse_ip_address(str("127.0.0.1")), false));
        set_setting_raw(s_tftp_write, str("false"));
        set_setting_raw(s_pnp_use_mac, str("false"));
        set_setting_raw(s_tftp_log, str("false"));
    }
    void TearDown() override {
        // Sessions left open by a test are dropped before the settings and tables they ran under
        // are reset.
        tftp_remove_all_sessions();
        pnp_entries.set(pnp_entry_map());
        set_setting_raw(s_tftp_write, str("false"));
        set_setting_raw(s_pnp_use_mac, str("true"));
        set_setting_raw(s_tftp_log, str("true"));
        test_support::reset_tables();
    }
    static void file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // Hands the packet straight to the server's handler with the client's address as sender, so
    // the test needs no server thread. The listening socket is passed along because refusals are
    // sent from it.
    void request(client& c, const str& p) { tftp_handle_request(listen, p, c.address); }
    // Transfers are keyed by the server's own port for them, which the client learns as from.port.
    // The ASSERT leaves just this helper, so the caller carries on after a failure.
    void to_session(client& c, int port, const str& p) {
        auto it = tftp_transfers.find(port);
        ASSERT_NE(it, tftp_transfers.end());
        tftp_handle_transfer_packet(it, p, c.address);
    }
    // Reads a whole transfer, acknowledging each block; the bytes received.
    std::string fetch(client& c, const std::string& name, int* blocks = nullptr) {
        request(c, rrq(name));
        std::string out;
        int expected = 1;
        ip_address from;
        // Bounds the loop, so a server that never sends a short block cannot hang the test.
        for (int guard = 0; guard < 100; guard++) {
            str d = c.next(from);
            if (opcode(d) != 3) {
                ADD_FAILURE() << "no DATA " << expected << " for " << name;
                return out;
            }
            EXPECT_EQ(number(d), expected);
            // Data must come from the transfer's own port, not from the port that took the
            // request.
            EXPECT_NE(from.port, listen.get_local_port());
            out += S(d.substr(4));
            // The last block is acknowledged too, because that is what makes the server drop the
            // session, as checked below.
            to_session(c, from.port, ack(number(d)));
            // A block with fewer than 512 data bytes, after the four header bytes, ends the
            // transfer.
            if (d.length() - 4 < 512) {
                if (blocks) *blocks = expected;
                EXPECT_EQ(tftp_transfers.count(from.port), 0u);
                return out;
            }
            expected++;
        }
        return out;
    }
    test_support::scratch_dir dir;
    UDP listen;
};

TEST_F(tftp_server, stored_files_in_blocks) {
    test_support::marked_log log(true);
    // A size that is a multiple of 512 needs an extra empty block to show the end: 1536 is 3 * 512
    // and takes 4 blocks, 512 takes 2. An empty file is sent as one empty block.
    struct row { int size; int blocks; } rows[] = {{1536, 4}, {700, 2}, {0, 1}, {512, 2}, {1, 1}};
    for (const row& r : rows) {
        std::string text;
        for (int i = 0; i < r.size; i++) text += (char)('a' + i % 26);
        std::string name = "f" + std::to_string(r.size) + ".bin";
        file("tftp/" + name, text);
        client c;
        int blocks = 0;
        EXPECT_EQ(fetch(c, name, &blocks), text) << r.size;
        EXPECT_EQ(blocks, r.blocks) << r.size;
    }
    EXPECT_TRUE(tftp_transfers.empty());
    EXPECT_EQ(log.count("TFTP: Request for f700.bin from 127.0.0.1"), 1);
}

TEST_F(tftp_server, lost_ack_resends_a_bounded_number_of_times) {
    test_support::marked_log log(true);
    file("tftp/a.txt", "hello");
    client c;
    request(c, rrq("a.txt"));
    ip_address from;
    str first = c.next(from);
    ASSERT_EQ(opcode(first), 3);
    int port = from.port;
    // Calls the retransmission directly instead of waiting for a timer. Three calls repeat the
    // same packet; the fourth gives up, drops the session and logs the timeout.
    for (int i = 0; i < 3; i++) {
        tftp_retransmit(port);
        EXPECT_EQ(S(c.next(from)), S(first));
    }
    tftp_retransmit(port);
    EXPECT_TRUE(c.silent());
    EXPECT_EQ(tftp_transfers.count(port), 0u);
    std::string line = "TFTP: Retransmit timeout on " + S(address_to_text(c.address));
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(level_of(line), 3);
}

TEST_F(tftp_server, repetition_and_second_port) {
    test_support::marked_log log(true);
    file("tftp/a.txt", "hello");
    client c, d;
    // The same name from the same address and port counts as a repetition and keeps the one
    // session. A second port, as with client d, gets a transfer of its own.
    request(c, rrq("a.txt"));
    request(c, rrq("a.txt"));
    EXPECT_EQ(tftp_transfers.size(), 1u);
    EXPECT_EQ(log.count("TFTP: Message repetition, dropping read request for a.txt"), 1);
    request(d, rrq("a.txt"));
    EXPECT_EQ(tftp_transfers.size(), 2u);
}

TEST_F(tftp_server, error_from_the_phone_ends_the_session) {
    test_support::marked_log log(true);
    file("tftp/a.txt", "hello");
    // Error code 0 is expected at log level 9, the other two codes at level 5.
    struct row { int code; int level; } rows[] = {{0, 9}, {1, 5}, {4, 5}};
    for (const row& r : rows) {
        client c;
        request(c, rrq("a.txt"));
        ip_address from;
        ASSERT_EQ(opcode(c.next(from)), 3);
        // The message is sent with its terminating zero, which must not end up in the log line.
        to_session(c, from.port, packet(5, std::string{0, (char)r.code} + std::string("gone\0", 5)));
        EXPECT_EQ(tftp_transfers.count(from.port), 0u);
        std::string line = "TFTP: Received error " + std::to_string(r.code) + ": gone";
        EXPECT_EQ(level_of(line), r.level);
    }
}

TEST_F(tftp_server, names_that_may_not_read_the_disk) {
    test_support::marked_log log(true);
    file("secret.txt", "secret");
    file("tftp/.hidden", "hidden");
    std::filesystem::create_directories("tftp/sub");
    // Paths that climb out, an absolute path, a hidden file, a directory, a missing file and an
    // empty name all get the same answer, so the reply does not tell whether a refused file
    // exists.
    for (const char* name : {"../secret.txt", "/etc/passwd", ".hidden", "sub/../../secret.txt", "sub", "missing.txt",
                             ""}) {
        client c;
        request(c, rrq(name));
        ip_address from;
        str answer = c.next(from);
        EXPECT_EQ(opcode(answer), 5) << name;
        EXPECT_EQ(number(answer), 1) << name;
        // 15 bytes: the 14 letters and spaces of the text and its terminating zero.
        EXPECT_EQ(S(answer.substr(4)), std::string("File Not Found\0", 15)) << name;
        // The refusal comes from the listening port, since no transfer was set up for it.
        EXPECT_EQ(from.port, listen.get_local_port());
    }
    EXPECT_TRUE(tftp_transfers.empty());
    EXPECT_EQ(log.count("TFTP: File ../secret.txt not found"), 1);
}

TEST_F(tftp_server, generated_configuration_with_query) {
    // The pattern is what the requested name is matched against, while the map key names the
    // template read from html.
    pnp_entry e;
    e.pattern = "gen.cfg";
    pnp_entry_map m;
    m[str("gen.cfg")] = e;
    pnp_entries.set(m);
    // The filename attribute is expected to hold the whole requested name with its query, and k
    // the value taken from the query.
    file("html/gen.cfg", "file={attribute filename} k={attribute k}");
    client c;
    // Not on disk whole, so generated by "gen.cfg" with the query's value.
    EXPECT_EQ(fetch(c, "gen.cfg?k=v1&ip=1.2.3.4"), "file=gen.cfg?k=v1&ip=1.2.3.4 k=v1");
    // On disk under the whole name: the stored file wins.
    file("tftp/gen.cfg?k=v2", "stored");
    EXPECT_EQ(fetch(c, "gen.cfg?k=v2"), "stored");
    // A name that may not read the disk can still be generated.
    pnp_entry dot;
    // The pattern and the key differ here: a request for .dot has to be answered from the template
    // dot.cfg.
    dot.pattern = ".dot";
    m[str("dot.cfg")] = dot;
    pnp_entries.set(m);
    file("html/dot.cfg", "dot");
    EXPECT_EQ(fetch(c, ".dot"), "dot");
}

TEST_F(tftp_server, query_never_replaces_what_identifies_the_phone) {
    std::map<str, str> vars{{str("ip"), str("\x7f\0\0\x01", 4)}, {str("filename"), str("f")}};
    // Names are lower-cased, so IP meets the preset ip and is dropped; mac is dropped although
    // nothing was preset. In the last value %41 becomes A, %2x is no hex pair and stays, and the
    // final plus becomes a space that is trimmed: A%2x. A name without '=' is still entered.
    tftp_parse_query(str("IP=1.2.3.4&mac=001122334455&filename=x&A+b=%41%2x+&&c"), vars);
    EXPECT_EQ(S(vars[str("ip")]), std::string("\x7f\0\0\x01", 4));
    EXPECT_EQ(S(vars[str("filename")]), "f");
    EXPECT_EQ(vars.count(str("mac")), 0u);
    EXPECT_EQ(S(vars[str("a b")]), "A%2x");
    EXPECT_EQ(vars.count(str("c")), 1u);
}

TEST_F(tftp_server, uploads_refused_unless_allowed) {
    for (const char* setting : {"false", "true"}) {
        set_setting_raw(s_tftp_write, str(setting));
        for (const char* name : {"up.txt", "../up.txt", "/tmp/up.txt"}) {
            // Skips the one pair that is allowed, a plain name with writing switched on. Paths
            // that leave the directory must be refused even then.
            if (std::string(setting) == "true" && std::string(name) == "up.txt") continue;
            client c;
            request(c, wrq(name));
            ip_address from;
            str answer = c.next(from);
            EXPECT_EQ(opcode(answer), 5) << name;
            EXPECT_EQ(number(answer), 2) << name;
            EXPECT_EQ(S(answer.substr(4)), std::string("Access violation\0", 17));
            EXPECT_TRUE(tftp_transfers.empty());
        }
    }
    // ../up.txt, taken from the tftp directory, would land here, so both places are checked.
    EXPECT_FALSE(std::filesystem::exists("up.txt"));
    EXPECT_FALSE(std::filesystem::exists("tftp/up.txt"));
}

TEST_F(tftp_server, upload_with_a_repeated_block_stored_once) {
    test_support::marked_log log(true);
    set_setting_raw(s_tftp_write, str("true"));
    client c;
    request(c, wrq("up.txt"));
    ip_address from;
    // An accepted upload is answered with ACK 0. It comes from the transfer's own port, to which
    // the data has to go.
    str a0 = c.next(from);
    EXPECT_EQ(opcode(a0), 4);
    EXPECT_EQ(number(a0), 0);
    int port = from.port;
    // Blocks 2 and 3 are sent twice, as a phone does when an ACK is lost. Both copies are
    // acknowledged but stored once: 512 + 512 + 3 = 1027 bytes. The session has to outlast the
    // final block so that its repetition can still be answered.
    std::string b1(512, 'x'), b2(512, 'y'), b3 = "end";
    std::vector<std::pair<int, std::string>> sent{{1, b1}, {2, b2}, {2, b2}, {3, b3}, {3, b3}};
    for (auto& s : sent) {
        to_session(c, port, data_packet(s.first, s.second));
        str a = c.next(from);
        EXPECT_EQ(opcode(a), 4);
        EXPECT_EQ(number(a), s.first);
    }
    EXPECT_EQ(S(read_file(str("tftp/up.txt"), true)), b1 + b2 + b3);
    EXPECT_EQ(log.count("TFTP: Receive up.txt:"), 1);
    // The log holds the size, never the data.
    mutex_holder h(log_mutex);
    for (const log_record& r : log_entries)
        if (r.text.to_string() == "TFTP: Receive up.txt:") EXPECT_EQ(S(r.context), "1027 bytes");
}

TEST_F(tftp_server, upload_over_the_block_limit) {
    set_setting_raw(s_tftp_write, str("true"));
    client c;
    request(c, wrq("big.bin"));
    ip_address from;
    ASSERT_EQ(opcode(c.next(from)), 4);
    // Moves the counter past the limit instead of sending that many blocks.
    tftp_transfers[from.port].block = tftp_max_upload_blocks + 1;
    to_session(c, from.port, data_packet(0, std::string(512, 'z')));
    str answer = c.next(from);
    EXPECT_EQ(opcode(answer), 5);
    // Code 3 ends the upload. The session goes and no file appears, so the part already received
    // is not left on disk.
    EXPECT_EQ(number(answer), 3);
    EXPECT_TRUE(tftp_transfers.empty());
    EXPECT_FALSE(std::filesystem::exists("tftp/big.bin"));
}

TEST_F(tftp_server, foreign_transfer_id_leaves_the_transfer_alone) {
    // 600 bytes make two blocks, so the transfer is still open after the first.
    file("tftp/a.txt", std::string(600, 'q'));
    client c, stranger;
    request(c, rrq("a.txt"));
    ip_address from;
    ASSERT_EQ(opcode(c.next(from)), 3);
    auto it = tftp_transfers.find(from.port);
    ASSERT_NE(it, tftp_transfers.end());
    // From the right client this ACK would release block 2. Coming from another address it gets
    // error 5, the block stays at 1 and c receives nothing.
    tftp_handle_transfer_packet(it, ack(1), stranger.address);
    str answer = stranger.next(from);
    EXPECT_EQ(opcode(answer), 5);
    EXPECT_EQ(number(answer), 5);
    EXPECT_EQ(it->second.block, 1);
    EXPECT_TRUE(c.silent());
}

TEST_F(tftp_server, limits_per_address_and_in_all) {
    test_support::marked_log log(true);
    file("tftp/a.txt", "x");
    // A documentation address: the blocks sent there go nowhere.
    str remote = parse_ip_address(str("192.0.2.7"));
    // Asks twice more than one address may hold, with a new port for each request so that none
    // counts as a repetition.
    for (int i = 0; i < tftp_max_transfers_per_address + 2; i++)
        tftp_handle_request(listen, rrq("a.txt"), ip_address(remote, 2000 + i));
    EXPECT_EQ((int)tftp_transfers.size(), tftp_max_transfers_per_address);
    // The port in this text fits a limit of 8 per address: 2000 to 2007 are accepted, 2008 and
    // 2009 dropped. Check this line when the constant changes.
    EXPECT_GE(log.count("TFTP: Too many transfers, dropping request from 192.0.2.7:2009"), 1);
    // The host itself is held to the total alone.
    std::vector<client> clients(tftp_max_transfers);
    // As many clients as the total allows, but the remote address already holds some places, so
    // the last clients are refused. Loopback clients go past the limit per address without being
    // stopped by it.
    for (client& c : clients) request(c, rrq("a.txt"));
    EXPECT_EQ((int)tftp_transfers.size(), tftp_max_transfers);
    EXPECT_GE(log.count("TFTP: Too many transfers, dropping request from " + S(address_to_text(clients.back().address))), 1);
}

TEST_F(tftp_server, block_numbers_wrap) {
    // 1500 bytes make three blocks (512, 512 and 476), enough for two more sends after the first.
    file("tftp/a.txt", std::string(1500, 'w'));
    client c;
    request(c, rrq("a.txt"));
    ip_address from;
    ASSERT_EQ(opcode(c.next(from)), 3);
    int port = from.port;
    // Moves the counter to the highest 16-bit number, so that the next step wraps without a file
    // of 32 MB. The ACK must carry the same number to be accepted.
    tftp_transfers[port].block = 65535;
    to_session(c, port, ack(65535));
    str d = c.next(from);
    EXPECT_EQ(opcode(d), 3);
    // After 65535 comes 0, not 65536 and not 1; the ACK for 0 then leads on to 1.
    EXPECT_EQ(number(d), 0);
    to_session(c, port, ack(0));
    EXPECT_EQ(number(c.next(from)), 1);
}

TEST_F(tftp_server, malformed_and_unexpected_packets) {
    file("tftp/a.txt", "x");
    client c;
    // One byte, a wrong first byte, unknown opcodes, a name without its zero.
    for (const str& p : {str("\0", 1), str("\1\1a\0octet\0", 10), packet(9, "a.txt"), packet(3, "ab"),
                         packet(4, "ab"), packet(5, "ab"), packet(1, "a.txt")}) {
        // The packets go to the listening handler, where a DATA, ACK or ERROR packet belongs to no
        // transfer and gets no answer.
        request(c, p);
    }
    ip_address from;
    str answer = c.next(from);   // only the RRQ without zero byte: empty name, not found
    EXPECT_EQ(number(answer), 1);
    // With the one expected answer taken, silence shows that none of the other packets was
    // answered.
    EXPECT_TRUE(c.silent());
    EXPECT_TRUE(tftp_transfers.empty());
    // Options are not negotiated: no OACK, 512-byte blocks.
    file("tftp/b.txt", std::string(1000, 'b'));
    // The literal is split after the zero bytes because a digit straight after \0 would be read as
    // part of the octal escape.
    request(c, packet(1, std::string("b.txt\0octet\0blksize\0" "1428\0tsize\0" "0\0", 30)));
    str first = c.next(from);
    EXPECT_EQ(opcode(first), 3);
    // 4 header bytes and 512 of data. With the requested block size the whole file would have come
    // in one packet of 1004 bytes.
    EXPECT_EQ(first.length(), 516);
    int port = from.port;
    // Short, unknown and late packets on the session change nothing.
    for (const str& p : {str("\0", 1), packet(4, ""), packet(9, "xx"), ack(7), data_packet(1, "zz")})
        to_session(c, port, p);
    EXPECT_TRUE(c.silent());
    // ack(7) does not match the open block 1, so the transfer neither moves on nor sends again.
    EXPECT_EQ(tftp_transfers[port].block, 1);
    // Expiry drops the session even though its file was not fully sent.
    tftp_session_expired(port);
    EXPECT_TRUE(tftp_transfers.empty());
}

TEST(tftp_until_nul, cases) {
    EXPECT_EQ(S(until_nul(str("ab\0cd", 5))), "ab");
    // Without a zero byte the result is empty, not the whole text. This is why the read request
    // with an unterminated name above is answered as an empty name.
    EXPECT_EQ(S(until_nul(str("abcd"))), "");
    EXPECT_EQ(S(until_nul(str("\0", 1))), "");
}

}  // namespace
