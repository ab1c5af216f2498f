// Shared copies of short texts and the exactly sized arrays.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/shared_text.h"

namespace {

TEST(SharedText, EqualTextsShareOneBufferOfTheirOwn) {
    // A short value cut from a long message, as a cell or a record gets it.
    str message = str::from("REGISTER sip:example.org SIP/2.0\r\nUser-Agent: desk phone 4.2\r\n" + std::string(2000, 'x'));
    str agent = message.substr(46, 15);
    ASSERT_EQ(agent, "desk phone 4.2\r");
    str a = shared_text(agent);
    str b = shared_text(str("desk phone 4.2\r"));
    EXPECT_EQ(a, agent);
    EXPECT_EQ(b, agent);
    EXPECT_EQ(a.buffer_id(), b.buffer_id());          // one buffer for both
    EXPECT_NE(a.buffer_id(), message.buffer_id());    // not a slice of the message
    EXPECT_LT(a.buffer_capacity(), 100);
    EXPECT_FALSE(message.is_exposed());               // reading it handed no pointer out
    EXPECT_NE(shared_text(str("desk phone 4.3\r")).buffer_id(), a.buffer_id());
}

TEST(SharedText, EmptyAndLongTextsComeBackAsTheyAre) {
    struct text_case {
        std::string text;
        bool shared;
    } cases[] = {
        {"", false},
        {"1", true},
        {std::string(shared_text_max_length, 'd'), true},
        {std::string(shared_text_max_length + 1, 'd'), false},
    };
    for (const text_case& c : cases) {
        str original = str::from(c.text);
        str again = str::from(c.text);
        str first = shared_text(original);
        str second = shared_text(again);
        EXPECT_EQ(first, original) << c.text.size();
        EXPECT_EQ(second, again) << c.text.size();
        if (c.shared)
            EXPECT_EQ(first.buffer_id(), second.buffer_id()) << c.text.size();
        else
            EXPECT_EQ(second.buffer_id(), again.buffer_id()) << c.text.size();
    }
}

TEST(SharedText, ATextOutlivesItsOwnerAndTheCache) {
    str kept;
    {
        str owner = str::from(std::string("domain.example"));
        kept = shared_text(owner);
    }
    // Push every slot out of the cache with other texts.
    for (int i = 0; i < shared_text_slots * 8; i++) shared_text(str::format("text %d", i));
    EXPECT_EQ(kept, "domain.example");
    str again = shared_text(str("domain.example"));
    EXPECT_EQ(again, "domain.example");
    // A change of one copy leaves the others as they were.
    str copy = shared_text(str("domain.example"));
    copy += ".org";
    EXPECT_EQ(again, "domain.example");
    EXPECT_EQ(kept, "domain.example");
}

TEST(SharedText, ThreadsShareTheSameTexts) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20000; i++) {
                std::string text = "agent " + std::to_string((i * 7 + t) % 300);
                str s = shared_text(str::from(text));
                if (s.to_string() != text) wrong[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[t], 0) << t;
}

TEST(ExactAllocator, ArraysTakeExactlyTheirBytesAndKeepTheirCells) {
    auto* cells = new std::vector<str, exact_allocator<str>>();
    uint64_t allocated = allocated_memory;
    cells->resize(19);
    EXPECT_EQ(cells->capacity(), 19u);
    EXPECT_EQ(allocated_memory - allocated, 19 * sizeof(str));
    for (int i = 0; i < 19; i++) (*cells)[i] = str::format("cell %d", i);
    std::vector<str, exact_allocator<str>> copy = *cells;
    for (int i = 0; i < 19; i++) EXPECT_EQ(copy[i], str::format("cell %d", i));
    for (str& c : *cells) c = str();
    uint64_t freed = freed_memory;
    delete cells;
    EXPECT_EQ(freed_memory - freed, 19 * sizeof(str));
}

}  // namespace
