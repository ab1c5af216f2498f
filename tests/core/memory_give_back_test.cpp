#include "core/memory_give_back.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const int64_t ms = 1000000;

// Runs the rule as the give-back thread does, with made-up times: asks at
// the given moments, a give-back started whenever one is asked for and due.
// Returns the moments the give-backs started.
std::vector<int64_t> give_backs_for(const std::vector<int64_t>& asks, int64_t until) {
    give_back_pacing pacing(1000 * ms);
    std::vector<int64_t> started;
    size_t next = 0;
    for (int64_t now = 0; now <= until; now += ms) {
        while (next < asks.size() && asks[next] == now) {
            pacing.ask();
            next++;
        }
        if (pacing.asked() && pacing.due(now) <= now) {
            pacing.start(now);
            started.push_back(now);
        }
    }
    return started;
}

}  // namespace

// The steps of a flood's end ask several times within a second: they share
// one give-back, the next comes a spacing after the last, and no ask is left
// without a give-back after it.
TEST(MemoryGiveBack, AsksCoalesceIntoGiveBacksASpacingApart) {
    struct {
        std::vector<int64_t> asks;
        std::vector<int64_t> give_backs;
    } cases[] = {
        {{}, {}},
        {{5 * ms}, {5 * ms}},
        // The quarters of a flood's records ending within two seconds.
        {{0, 300 * ms, 600 * ms, 900 * ms, 1200 * ms, 2100 * ms}, {0, 1000 * ms, 2000 * ms, 3000 * ms}},
        // Asks far apart each get their own at once.
        {{0, 5000 * ms}, {0, 5000 * ms}},
    };
    for (auto& c : cases) EXPECT_EQ(give_backs_for(c.asks, 10000 * ms), c.give_backs);
}

// An ask made while a give-back runs (after its walk began) is not served by
// it: one more follows.
TEST(MemoryGiveBack, AnAskDuringAGiveBackGetsAnother) {
    give_back_pacing pacing(1000 * ms);
    pacing.ask();
    pacing.start(0);
    EXPECT_FALSE(pacing.asked());
    pacing.ask();
    EXPECT_TRUE(pacing.asked());
    EXPECT_EQ(pacing.due(10 * ms), 1000 * ms);
}
