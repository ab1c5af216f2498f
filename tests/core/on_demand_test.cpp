// Members that cost one pointer until used.
#include <gtest/gtest.h>

#include <list>
#include <map>

#include "core/on_demand.h"

namespace {

TEST(OnDemand, AbsentUntilChangedAndGivenBackWhenEmptiedAgain) {
    static_assert(sizeof(on_demand<std::list<str>>) == sizeof(void*));
    on_demand<std::list<str>> waiting;
    EXPECT_FALSE(waiting.is_made());
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(waiting.size(), 0u);
    EXPECT_EQ(waiting.begin(), waiting.end());
    EXPECT_FALSE(waiting.is_made());   // reading makes nothing

    waiting.push_back(str("first"));
    waiting.push_back(str("second"));
    EXPECT_TRUE(waiting.is_made());
    EXPECT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting.front(), "first");
    waiting.pop_front();
    EXPECT_TRUE(waiting.is_made());
    EXPECT_EQ(waiting.front(), "second");
    waiting.erase(waiting.begin());
    EXPECT_FALSE(waiting.is_made());

    // Handed over whole.
    waiting.push_back(str("a"));
    waiting.push_back(str("b"));
    std::list<str> taken = waiting.take();
    EXPECT_EQ(taken, (std::list<str>{str("a"), str("b")}));
    EXPECT_FALSE(waiting.is_made());
    EXPECT_TRUE(waiting.take().empty());
}

TEST(OnDemand, MapsFindEmplaceWalkAndCopy) {
    on_demand<std::map<str, str>> ids;
    EXPECT_EQ(ids.find(str("dialog")), ids.end());
    auto made = ids.emplace(str("dialog"), str("id-1"));
    EXPECT_TRUE(made.second);
    ids.emplace(str("presence"), str("id-2"));
    auto known = ids.find(str("dialog"));
    ASSERT_NE(known, ids.end());
    EXPECT_EQ(known->second, "id-1");
    int walked = 0;
    for (const auto& entry : ids) walked += entry.second.length();
    EXPECT_EQ(walked, 8);

    on_demand<std::map<str, str>> copy = ids;   // a copy of its own
    ids.clear();
    EXPECT_FALSE(ids.is_made());
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.find(str("presence"))->second, "id-2");
    on_demand<std::map<str, str>> empty_copy;
    copy = empty_copy;
    EXPECT_FALSE(copy.is_made());
}

}  // namespace
