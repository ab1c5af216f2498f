// make_call_id from the two halves at once: the call-control worker and the
// media side (which names the recording legs it starts) share no lock.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/call_ids.h"

TEST(CallIdThreads, TwoThreadsAtOnce) {
    const int per_thread = 2000;
    std::vector<std::string> a, b;
    auto run = [&](std::vector<std::string>& out) {
        out.reserve(per_thread);
        for (int i = 0; i < per_thread; i++) out.push_back(make_call_id().to_string());
    };
    std::thread t1(run, std::ref(a));
    std::thread t2(run, std::ref(b));
    t1.join();
    t2.join();
    std::regex form("^[0-9a-f]{8}@pbx$");
    std::set<std::string> all;
    for (const auto* v : {&a, &b}) {
        ASSERT_EQ(v->size(), (size_t)per_thread);
        for (const std::string& id : *v) {
            ASSERT_TRUE(std::regex_match(id, form)) << id;
            all.insert(id);
        }
    }
    // 4000 draws of 32 bits: at most one repeat by chance.
    EXPECT_GE(all.size(), (size_t)(2 * per_thread - 1));
}
