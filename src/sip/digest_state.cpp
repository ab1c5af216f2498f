#include "sip/digest_state.h"

#include <algorithm>

namespace {

bool text_before(const nonce_table::entry& e, const str& nonce) { return e.first < nonce; }

}  // namespace

std::vector<nonce_table::entry, exact_allocator<nonce_table::entry>>::const_iterator nonce_table::find(
    const str& nonce) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), nonce, text_before);
    return it != entries.end() && it->first == nonce ? it : entries.end();
}

bool nonce_table::contains(const str& nonce) const { return find(nonce) != entries.end(); }

nonce_table::state nonce_table::lookup(const str& nonce, rtimestamp now) const {
    auto it = find(nonce);
    if (it == entries.end()) return unknown;
    if (now - it->second >= rtimestamp::from_seconds(lifetime_seconds)) return expired;
    return live;
}

void nonce_table::insert(const str& nonce, rtimestamp issued) {
    auto it = std::lower_bound(entries.begin(), entries.end(), nonce, text_before);
    if (it != entries.end() && it->first == nonce) {
        it->second = issued;
        return;
    }
    // The first few grow one entry at a time: a record holds one or two
    // nonces, each for as long as it stays registered.
    if (entries.size() == entries.capacity() && entries.size() < 4) {
        std::vector<entry, exact_allocator<entry>> grown;
        grown.reserve(entries.size() + 1);
        size_t at = size_t(it - entries.begin());
        for (size_t i = 0; i < at; i++) grown.push_back(std::move(entries[i]));
        grown.emplace_back(nonce, issued);
        for (size_t i = at; i < entries.size(); i++) grown.push_back(std::move(entries[i]));
        entries.swap(grown);
        return;
    }
    entries.emplace(it, nonce, issued);
}

bool nonce_table::remove(const str& nonce) {
    auto it = find(nonce);
    if (it == entries.end()) return false;
    entries.erase(it);
    if (entries.empty()) entries.shrink_to_fit();
    return true;
}

void nonce_table::make_room(rtimestamp now) {
    const rtimestamp age = rtimestamp::from_seconds(lifetime_seconds);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const entry& e) { return now - e.second >= age; }),
                  entries.end());
    if ((int)entries.size() > max_size) entries.erase(entries.begin(), entries.begin() + (entries.size() - max_size));
}
