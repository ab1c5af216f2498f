#include "core/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string fill(int n) {
    std::string s(n, '\0');
    random_fill(s.data(), n);
    return s;
}

}  // namespace

// Small requests come out of a per-thread block of kernel output: values of
// one thread and of several threads never repeat, and requests that cross the
// end of a block are filled completely.
TEST(RandomThread, ValuesNeverRepeatWithinOrAcrossThreads) {
    const int threads = 4, each = 3000;
    std::vector<std::vector<std::string>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < each; i++) drawn[t].push_back(fill(8 + i % 9));   // 8..16 bytes
        });
    for (auto& w : workers) w.join();
    std::set<std::string> seen;
    for (auto& d : drawn)
        for (auto& v : d) EXPECT_TRUE(seen.insert(v).second) << "a value came out twice";
    EXPECT_EQ(seen.size(), (size_t)(threads * each));
}

// Handing out the block wipes what was handed out: a slip there shows as zero
// bytes or a skewed spread. 256 KB of small and odd-sized requests (crossing
// block ends) must look like uniform bytes.
TEST(Random, SmallRequestsAreUniformBytes) {
    std::vector<int> count(256, 0);
    size_t total = 0;
    const int sizes[] = {1, 7, 13, 31, 255, 64, 3};
    for (int round = 0; total < 256 * 1024; round++) {
        std::string s = fill(sizes[round % 7]);
        for (unsigned char c : s) count[c]++;
        total += s.size();
    }
    double expected = total / 256.0;
    for (int v = 0; v < 256; v++) {
        EXPECT_GT(count[v], expected * 0.8) << v;
        EXPECT_LT(count[v], expected * 1.2) << v;
    }
    // Large requests go to the kernel directly and are filled whole.
    std::string big = fill(100000);
    size_t zeros = 0;
    for (unsigned char c : big) zeros += c == 0;
    EXPECT_LT(zeros, 1000u);
}

// The daemon forks. A child that kept its parent's block would hand out the
// same tags and nonces as the parent: after a fork both draw different bytes.
TEST(Random, ForkedChildDrawsOtherBytesThanItsParent) {
    unsigned char first[16];
    random_fill(first, sizeof first);   // the block is filled before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char mine[64];
        random_fill(mine, sizeof mine);
        ssize_t w = write(fds[1], mine, sizeof mine);
        _exit(w == (ssize_t)sizeof mine ? 0 : 1);
    }
    close(fds[1]);
    unsigned char parent[64];
    random_fill(parent, sizeof parent);
    unsigned char from_child[64];
    size_t got = 0;
    while (got < sizeof from_child) {
        ssize_t r = read(fds[0], from_child + got, sizeof from_child - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof from_child);
    // Any 8-byte run shared between the two would mean a shared block.
    for (size_t i = 0; i + 8 <= sizeof parent; i++)
        for (size_t j = 0; j + 8 <= sizeof from_child; j++)
            EXPECT_NE(memcmp(parent + i, from_child + j, 8), 0) << i << " " << j;
}
