#include "sipserver/access_list.h"

#include <array>
#include <atomic>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "link/server_notices.h"

mutex bw_mutex;

namespace {

typedef std::unordered_map<str, byte, str_hash> prefix_map;

// One map per prefix length, longest first.
const int v4_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 16, 8, 0};
const int v6_lengths[] = {128, 64, 0};
constexpr int v4_maps = sizeof(v4_lengths) / sizeof(v4_lengths[0]);
constexpr int v6_maps = sizeof(v6_lengths) / sizeof(v6_lengths[0]);

prefix_map bw_list4[v4_maps];
prefix_map bw_list6[v6_maps];

struct failure_record {
    rtimestamp first;
    int count = 0;
    int kept = 0;   // its attempts still in authentication_list
};

// An address as the failure accounting keeps it: its bytes in place, so a
// record or an attempt costs no string buffer of its own (a flood fills
// these tables to their bounds, see access_list.h).
struct address_key {
    std::array<byte, 16> bytes{};
    byte length = 0;
    explicit address_key(const str& a) : length((byte)a.length()) {
        for (int i = 0; i < a.length() && i < 16; i++) bytes[i] = (byte)a.at(i);
    }
    bool operator<(const address_key& o) const { return length != o.length ? length < o.length : bytes < o.bytes; }
};

std::map<address_key, failure_record> authentication_failures;
std::multimap<int64_t, address_key> authentication_list;
std::atomic<int> failures_count{0};
std::atomic<int> list_count{0};

// Which record goes first when the records are full: the fewest attempts,
// then the oldest. A flood of forged addresses that fail once each only
// pushes out its own kind; an address that keeps failing climbs out of reach.
typedef std::tuple<int, int64_t, address_key> eviction_key;
std::set<eviction_key> eviction_order;
bool records_full_logged = false;
bool list_full_logged = false;

// The blocks this code made, oldest first, and the place of each. Entries
// from the stored list, administrators or the control side are not here
// and are never lifted by the bound.
std::map<int64_t, address_key> automatic_blocks;
std::map<address_key, int64_t> automatic_block_of;
int64_t next_block = 0;
bool blocks_full_logged = false;

eviction_key eviction_key_of(const address_key& address, const failure_record& r) {
    return eviction_key(r.count, r.first.value, address);
}

void erase_record_nolock(std::map<address_key, failure_record>::iterator it) {
    eviction_order.erase(eviction_key_of(it->first, it->second));
    authentication_failures.erase(it);
}

void log_bound(const char* text, int bound) {
    if (log_enabled(LOG_SIP, 2)) write_log(LOG_SIP, 2, str::format(text, bound), str::null);
}

// Makes room for one more record: the least useful one goes. The line is
// written once while the records stay full; it comes again after they
// have emptied to half the bound.
void make_room_for_record_nolock() {
    if ((int)authentication_failures.size() < max_authentication_records) {
        if ((int)authentication_failures.size() < max_authentication_records / 2) records_full_logged = false;
        return;
    }
    if (!records_full_logged) {
        records_full_logged = true;
        log_bound("Access list: %d addresses with failed attempts, forgetting the least active", max_authentication_records);
    }
    while ((int)authentication_failures.size() >= max_authentication_records && !eviction_order.empty())
        erase_record_nolock(authentication_failures.find(std::get<2>(*eviction_order.begin())));
}

// Makes room for one more attempt: the oldest goes. A record whose last
// kept attempt goes with it is forgotten too, as the period running out
// would have done; one with later attempts keeps its count, so an address
// that keeps failing is still blocked however many others fail meanwhile.
void make_room_for_attempt_nolock() {
    if ((int)authentication_list.size() < max_authentication_attempts) {
        if ((int)authentication_list.size() < max_authentication_attempts / 2) list_full_logged = false;
        return;
    }
    if (!list_full_logged) {
        list_full_logged = true;
        log_bound("Access list: %d failed attempts kept, forgetting the oldest", max_authentication_attempts);
    }
    while ((int)authentication_list.size() >= max_authentication_attempts) {
        auto oldest = authentication_list.begin();
        auto rec = authentication_failures.find(oldest->second);
        if (rec != authentication_failures.end() && rec->second.first.value <= oldest->first &&
            --rec->second.kept <= 0)
            erase_record_nolock(rec);
        authentication_list.erase(oldest);
    }
}

void forget_automatic_block_nolock(const address_key& k) {
    auto it = automatic_block_of.find(k);
    if (it == automatic_block_of.end()) return;
    automatic_blocks.erase(it->second);
    automatic_block_of.erase(it);
}

// The maps and lengths of the address's family; false for other sizes.
bool family_maps(const str& address, prefix_map*& maps, const int*& lengths, int& n) {
    if (address.length() == 4) {
        maps = bw_list4;
        lengths = v4_lengths;
        n = v4_maps;
        return true;
    }
    if (address.length() == 16) {
        maps = bw_list6;
        lengths = v6_lengths;
        n = v6_maps;
        return true;
    }
    return false;
}

// The map of one prefix length; null when the family has no such length.
prefix_map* map_of(const str& address, int prefix_length) {
    prefix_map* maps;
    const int* lengths;
    int n;
    if (!family_maps(address, maps, lengths, n)) return nullptr;
    for (int i = 0; i < n; i++)
        if (lengths[i] == prefix_length) return &maps[i];
    return nullptr;
}

void update_counts_nolock() {
    failures_count.store((int)authentication_failures.size(), std::memory_order_relaxed);
    list_count.store((int)authentication_list.size(), std::memory_order_relaxed);
}

}  // namespace

str bw_list_key(const str& address) {
    int n = address.length();
    str key('0', n * 8);
    for (int i = 0; i < n; i++) {
        unsigned b = address.at(i);
        for (int bit = 0; bit < 8; bit++)
            if (b & (0x80u >> bit)) key.set_at(i * 8 + bit, '1');
    }
    return key;
}

void add_to_bw_list(const str& address, int prefix_length, int flag) {
    mutex_holder h(bw_mutex);
    prefix_map* m = map_of(address, prefix_length);
    if (!m) return;
    (*m)[bw_list_key(address).left(prefix_length)] = (byte)(flag ? bw_white : bw_black);
}

void remove_from_bw_list(const str& address, int prefix_length) {
    mutex_holder h(bw_mutex);
    prefix_map* m = map_of(address, prefix_length);
    if (!m) return;
    m->erase(bw_list_key(address).left(prefix_length));
    if (prefix_length == address.length() * 8) forget_automatic_block_nolock(address_key(address));
}

void clear_bw_lists() {
    mutex_holder h(bw_mutex);
    for (prefix_map& m : bw_list4) m.clear();
    for (prefix_map& m : bw_list6) m.clear();
    authentication_failures.clear();
    authentication_list.clear();
    eviction_order.clear();
    automatic_blocks.clear();
    automatic_block_of.clear();
    records_full_logged = list_full_logged = blocks_full_logged = false;
    update_counts_nolock();
}

bool is_address_allowed(const str& address) {
    prefix_map* maps;
    const int* lengths;
    int n;
    if (!family_maps(address, maps, lengths, n)) return false;
    str key = bw_list_key(address);
    mutex_holder h(bw_mutex);
    for (int i = 0; i < n; i++) {
        if (maps[i].empty()) continue;
        auto it = maps[i].find(key.left(lengths[i]));
        if (it != maps[i].end()) return it->second == bw_white;
    }
    return true;
}

namespace {

// Puts the single address on the black list (/32 or /128) within
// max_automatic_blocks.
void block_address(const str& address) {
    prefix_map* m = map_of(address, address.length() * 8);
    if (!m) return;
    const address_key k(address);
    bool log_full = false;
    {
        mutex_holder h(bw_mutex);
        (*m)[bw_list_key(address)] = (byte)bw_black;
        // Blocked again: it counts as the newest block.
        forget_automatic_block_nolock(k);
        if ((int)automatic_blocks.size() >= max_automatic_blocks) {
            log_full = !blocks_full_logged;
            blocks_full_logged = true;
        } else if ((int)automatic_blocks.size() < max_automatic_blocks / 2) {
            blocks_full_logged = false;
        }
        // Forged source addresses cost nothing, and each block would stay
        // until the control side lifts it: past the bound the oldest block
        // made here is lifted first (unless its entry has changed since).
        while ((int)automatic_blocks.size() >= max_automatic_blocks) {
            auto oldest = automatic_blocks.begin();
            const address_key& old = oldest->second;
            str bytes(old.bytes.data(), old.length);
            prefix_map* om = map_of(bytes, old.length * 8);
            str key = bw_list_key(bytes);
            auto e = om->find(key);
            if (e != om->end() && e->second == bw_black) om->erase(e);
            automatic_block_of.erase(old);
            automatic_blocks.erase(oldest);
        }
        automatic_blocks.emplace(next_block, k);
        automatic_block_of.emplace(k, next_block++);
    }
    if (log_full && log_enabled(LOG_SIP, 2))
        write_log(LOG_SIP, 2,
                  str::format("Access list: %d addresses blocked, lifting the oldest block", max_automatic_blocks),
                  str::null);
}

}  // namespace

void report_authentication_result(rtimestamp now, const str& address, bool success, const str& reason) {
    prefix_map* maps;
    const int* lengths;
    int n;
    if (!family_maps(address, maps, lengths, n)) return;
    str key = bw_list_key(address);
    int attempts = get_setting(s_blacklist_attempts).to_int();
    int period = get_setting(s_blacklist_period).to_int();
    bool report = false;
    bool block = false;
    {
        mutex_holder h(bw_mutex);
        // Any white prefix exempts the address, even under a longer black one.
        for (int i = 0; i < n; i++) {
            auto it = maps[i].find(key.left(lengths[i]));
            if (it != maps[i].end() && it->second == bw_white) return;
        }
        const address_key k(address);
        if (success) {
            auto it = authentication_failures.find(k);
            if (it != authentication_failures.end()) {
                erase_record_nolock(it);
                report = true;
            }
        } else {
            make_room_for_attempt_nolock();
            auto it = authentication_failures.find(k);
            if (it != authentication_failures.end()) {
                eviction_order.erase(eviction_key_of(it->first, it->second));
                it->second.count++;
                it->second.kept++;
                eviction_order.insert(eviction_key_of(it->first, it->second));
                if (it->second.count >= attempts) report = block = true;
            } else {
                make_room_for_record_nolock();
                failure_record r;
                r.first = now;
                r.kept = 1;
                authentication_failures.emplace(k, r);
                eviction_order.insert(eviction_key_of(k, r));
            }
            authentication_list.emplace(now.value, k);
        }
        // Forget attempts older than the period, oldest first; a record stays
        // while its own first attempt is younger than the period.
        while (!authentication_list.empty()) {
            auto oldest = authentication_list.begin();
            if (now.ms_since(rtimestamp(oldest->first)) < period) break;
            auto rec = authentication_failures.find(oldest->second);
            if (rec != authentication_failures.end()) {
                if (now.ms_since(rec->second.first) < period) break;
                erase_record_nolock(rec);
            }
            authentication_list.erase(oldest);
        }
        update_counts_nolock();
    }
    if (!report) return;
    if (block) block_address(address);
    ctrl_black_list_adr(ip_to_text(address, true), block, reason);
}

int authentication_failures_size() { return failures_count.load(std::memory_order_relaxed); }
int authentication_list_size() { return list_count.load(std::memory_order_relaxed); }
