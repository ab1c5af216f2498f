// Shared set-up of the call-object tests: the named tables with their
// columns, a domain with two extensions and a fixed wall clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "core/time.h"

namespace calls_test {

using test_support::marked_log;

inline std::string S(const str& s) { return s.to_string(); }

// The wall clock the tests set: milliseconds since 1970.
inline uint64_t& clock_ms() {
    static uint64_t ms = 1700000000123ull;
    return ms;
}
inline void read_clock(uint64_t& ms) { ms = clock_ms(); }

class calls_fixture : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        timestamp::set_wall_clock(read_clock);
        clock_ms() = 1700000000123ull;
        domain = add_domain("pbx.example");
        alice = add_account(domain, "41");
        bob = add_account(domain, "42");
    }
    void TearDown() override { timestamp::set_wall_clock(nullptr); }

    int add_cobj(int in_domain = 0) {
        int c = cobjs.create_row(false);
        if (in_domain) cobjs.set(c, str("domain"), dec(in_domain), false, false);
        return c;
    }
    static std::vector<std::string> lines(const std::vector<str>& v) {
        std::vector<std::string> out;
        for (const str& s : v) out.push_back(S(s));
        return out;
    }
    int domain = 0, alice = 0, bob = 0;
};

}  // namespace calls_test
