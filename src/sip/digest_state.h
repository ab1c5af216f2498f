// The two kinds of digest state that SIP records carry:
//
// nonce_table: the nonces a record has issued in its challenges. A nonce is
// good for one successful request, lives at most nonce_table::lifetime, and
// the table is cut to max_size entries (smallest text first) before each new
// nonce, so it never holds more than max_size + 1.
//
// digest_state: the challenge that a leg or a trunk last answered with qop
// "auth", from which every later request of that leg or trunk gets fresh
// credentials with a growing nonce count.
//
// Both belong to their record and are used under srv_run_mutex.
#pragma once

#include <utility>
#include <vector>

#include "core/shared_text.h"
#include "core/str.h"
#include "core/time.h"

class nonce_table {
public:
    // The table is cut to this many entries before a new nonce is added.
    static constexpr int max_size = 256;
    // A nonce outlives a whole transaction (32 s) plus the registrar's wait
    // for its policy (15 s) many times over; an older one is stale.
    static constexpr int lifetime_seconds = 300;

    enum state { unknown = 0, live = 1, expired = 2 };

    // What the table knows of the nonce at the time given.
    state lookup(const str& nonce, rtimestamp now) const;
    bool contains(const str& nonce) const;
    // Adds a nonce issued at the time given (replacing an equal one).
    void insert(const str& nonce, rtimestamp issued);
    // True when the nonce was there.
    bool remove(const str& nonce);
    // Drops expired nonces, then the smallest texts while more than
    // max_size remain.
    void make_room(rtimestamp now);
    int size() const { return (int)entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }

    // Nonce text and the time it was issued, ordered byte-wise by text. An
    // array of exactly its entries, not a map: a registered device keeps
    // one nonce for as long as it is registered, and a map node is a pool
    // block of 204 bytes.
    typedef std::pair<str, rtimestamp> entry;
    std::vector<entry, exact_allocator<entry>> entries;

private:
    std::vector<entry, exact_allocator<entry>>::const_iterator find(const str& nonce) const;
};

struct digest_state {
    str qop;          // "auth" once set; empty: nothing remembered
    int nc = 0;       // the nonce count used last
    str realm;
    str nonce;
    str user;
    str password;
    str opaque;       // empty when the challenge had none
    str header;       // "Authorization" or "Proxy-Authorization"

    void clear() { *this = digest_state(); }
};
