/*
 * Keeps the times of recent wrong PINs per account and turns the tenth within the window into a
 * block with an end time. Old times are dropped when an account is looked at, so no timer is
 * needed.
 */
#include "messaging/pin_guard.h"

#include <cstddef>
#include <deque>
#include <unordered_map>

namespace {

constexpr int64_t window_ms = 5 * 60 * 1000;
constexpr int64_t block_ms = 5 * 60 * 1000;
constexpr size_t failures_to_block = 10;

struct account_failures {
    std::deque<int64_t> times;   // failures within the window, oldest first
    int64_t blocked_until = 0;
};

std::unordered_map<int, account_failures> failures;

void forget_old(account_failures& f, int64_t now_ms) {
    while (!f.times.empty() && now_ms - f.times.front() >= window_ms) f.times.pop_front();
}

}  // namespace

bool pin_entry_blocked(int account, int64_t now_ms) {
    auto it = failures.find(account);
    if (it == failures.end()) return false;
    if (now_ms < it->second.blocked_until) return true;
    forget_old(it->second, now_ms);
    // An entry with nothing left to remember is removed, which keeps the map small.
    if (it->second.times.empty()) failures.erase(it);
    return false;
}

bool record_pin_failure(int account, int64_t now_ms) {
    account_failures& f = failures[account];
    // Failures during a block neither count nor prolong it.
    if (now_ms < f.blocked_until) return false;
    forget_old(f, now_ms);
    f.times.push_back(now_ms);
    if (f.times.size() < failures_to_block) return false;
    // After the block, counting starts again from zero.
    f.times.clear();
    f.blocked_until = now_ms + block_ms;
    return true;
}

void clear_pin_failures(int account) { failures.erase(account); }

void reset_pin_guard() { failures.clear(); }
