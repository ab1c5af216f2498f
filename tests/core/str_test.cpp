#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/str.h"

static std::string S(const str& s) { return s.to_string(); }
static str T(const std::string& s) { return str::from(s); }

// Capacity of size class k.
static int class_capacity(int k) { return (1 << (k + 7)) - 84; }

// Blocks carved per class and the large-buffer count, from the statistics line.
struct pool_stats {
    uint64_t total = 0;
    std::vector<int> capacity, carved;
    int large = 0;
};

static pool_stats read_stats() {
    pool_stats p;
    std::string s = S(str::memory_statistics());
    std::istringstream in(s);
    char colon;
    in >> p.total >> colon;
    for (int k = 0; k < 20; k++) {
        std::string item;
        in >> item;
        size_t slash = item.find('/');
        p.capacity.push_back(std::stoi(item.substr(0, slash)));
        p.carved.push_back(std::stoi(item.substr(slash + 1)));
    }
    in >> p.large;
    return p;
}

// --- construction ------------------------------------------------------------------

TEST(StrConstruct, EmptyFormsHaveNoBuffer) {
    str a, b((const char*)nullptr), c(""), d("x", 0), e("x", -4), f('q', 0), g('q', -1);
    for (const str* s : {&a, &b, &c, &d, &e, &f, &g}) {
        EXPECT_TRUE(s->empty());
        EXPECT_EQ(s->length(), 0);
        EXPECT_EQ(s->buffer_id(), nullptr);
        EXPECT_EQ(s->ring_size(), 1);
    }
}

TEST(StrConstruct, BytesCopiesAndSmallForms) {
    const char raw[] = {'a', 0, 'b'};
    str s(raw, 3);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.at(1), 0u);
    EXPECT_EQ(S(str('z', 3)), "zzz");
    EXPECT_EQ(S(str(byte(1), byte(2))), "\x01\x02");
    EXPECT_EQ(S(str(byte(1), byte(2), byte(3))), "\x01\x02\x03");
    EXPECT_EQ(S(str(byte(192), byte(168), byte(0), byte(1))), std::string("\xc0\xa8\x00\x01", 4));
    EXPECT_EQ(str(byte(192), byte(168), byte(0), byte(1)).length(), 4);
    str uninit(nullptr, 10);   // taken, left for the caller to fill
    EXPECT_EQ(uninit.length(), 10);
    EXPECT_EQ(S(str::from("abc")), "abc");
    EXPECT_EQ(S(str("abc")), "abc");
}

TEST(StrConstruct, ClassConstants) {
    EXPECT_TRUE(str::null.empty());
    EXPECT_EQ(S(str::lws), " \t\r\n");
    EXPECT_EQ(S(str::crlf), "\r\n");
    EXPECT_EQ(S(str::space), " ");
    EXPECT_EQ(S(str::newline), "\n");
    EXPECT_EQ(S(str::t), "true");
    EXPECT_EQ(S(str::f), "false");
    EXPECT_EQ(S(str::x_00), std::string(1, '\0'));
    EXPECT_EQ(S(str::x_01), "\x01");
    EXPECT_EQ(S(str::x_ff), "\xff");
    EXPECT_EQ(S(str::c_file), "file");
    EXPECT_EQ(S(str::c_dir), "dir");
}

// --- rings and copy on write ----------------------------------------------------------

TEST(StrRing, CopiesShareOneBufferInARing) {
    str a("hello world");
    {
        str b = a;
        str c(b);
        str d = a.substr(6);
        EXPECT_EQ(b.buffer_id(), a.buffer_id());
        EXPECT_EQ(c.buffer_id(), a.buffer_id());
        EXPECT_EQ(d.buffer_id(), a.buffer_id());
        EXPECT_EQ(d.buffer_start(), a.buffer_start() + 6);
        EXPECT_EQ(a.ring_size(), 4);
        EXPECT_EQ(d.ring_size(), 4);
    }
    EXPECT_EQ(a.ring_size(), 1);
    EXPECT_EQ(S(a), "hello world");
}

TEST(StrRing, AssignmentJoinsAndLeaves) {
    str a("first"), b("second");
    const void* old_b = b.buffer_id();
    str keep_b = b;
    b = a;
    EXPECT_EQ(b.buffer_id(), a.buffer_id());
    EXPECT_EQ(a.ring_size(), 2);
    EXPECT_EQ(keep_b.buffer_id(), old_b);
    EXPECT_EQ(keep_b.ring_size(), 1);
    // Same buffer: only the range changes.
    b = a.substr(1, 3);
    EXPECT_EQ(S(b), "irs");
    EXPECT_EQ(a.ring_size(), 2);
    str& same = b;
    b = same;   // self assignment keeps everything
    EXPECT_EQ(S(b), "irs");
    b = str();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.ring_size(), 1);
    b = "text";
    EXPECT_EQ(S(b), "text");
}

TEST(StrRing, SetAtOnACopyMakesItPrivate) {
    str a("abc");
    str b = a;
    b.set_at(0, 'X');
    EXPECT_EQ(S(a), "abc");
    EXPECT_EQ(S(b), "Xbc");
    EXPECT_NE(a.buffer_id(), b.buffer_id());
    EXPECT_EQ(a.ring_size(), 1);
    EXPECT_EQ(b.ring_size(), 1);
}

TEST(StrRing, AppendInPlaceWhenAloneElseMove) {
    str a("abc");
    const void* buf = a.buffer_id();
    int start = a.buffer_start();
    a += "def";
    EXPECT_EQ(a.buffer_id(), buf);
    EXPECT_EQ(a.buffer_start(), start);
    EXPECT_EQ(S(a), "abcdef");

    str whole("0123456789");
    str piece = whole.substr(4, 3);
    piece += 'x';
    EXPECT_NE(piece.buffer_id(), whole.buffer_id());
    EXPECT_EQ(piece.buffer_start(), 0);
    EXPECT_EQ(S(piece), "456x");
    EXPECT_EQ(S(whole), "0123456789");

    // Appending nothing copies nothing.
    str shared = whole;
    shared += str();
    shared += "";
    shared += (const char*)nullptr;
    shared.append("zz", 0);
    EXPECT_EQ(shared.buffer_id(), whole.buffer_id());
}

TEST(StrRing, ReserveKeepsTheTextAndLaterAppendsStayInPlace) {
    str whole("0123456789");
    str piece = whole.substr(2, 3);
    piece.reserve(1000);
    EXPECT_EQ(S(piece), "234");
    EXPECT_NE(piece.buffer_id(), whole.buffer_id());   // its own block, the share untouched
    EXPECT_EQ(S(whole), "0123456789");
    EXPECT_GE(piece.buffer_capacity() - piece.buffer_start(), 1003);
    const void* buf = piece.buffer_id();
    for (int i = 0; i < 1000; i++) piece += 'x';
    piece.reserve(0);
    EXPECT_EQ(piece.buffer_id(), buf);
    EXPECT_EQ(piece.length(), 1003);
    EXPECT_EQ(S(piece), "234" + std::string(1000, 'x'));
    // Past the room it grows as before.
    int room = piece.buffer_capacity();
    piece += std::string(room, 'y').c_str();
    EXPECT_NE(piece.buffer_id(), buf);
    EXPECT_EQ(S(piece), "234" + std::string(1000, 'x') + std::string(room, 'y'));

    str none;
    none.reserve(0);
    none.reserve(-4);
    EXPECT_EQ(none.buffer_id(), nullptr);
    none.reserve(100);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(S(none), "");
    buf = none.buffer_id();
    none += "ab";
    EXPECT_EQ(none.buffer_id(), buf);
    EXPECT_EQ(S(none), "ab");
}

TEST(StrRing, AppendToItselfAndToAShareOfItself) {
    str a("ab");
    a += a;
    EXPECT_EQ(S(a), "abab");
    str b("xyz");
    str c = b.substr(1);
    b += c;
    EXPECT_EQ(S(b), "xyzyz");
    EXPECT_EQ(S(c), "yz");
}

TEST(StrRing, AppendGrowsAcrossClasses) {
    str a;
    std::string ref;
    for (int i = 0; i < 5000; i++) {
        a += (char)('a' + i % 26);
        ref += (char)('a' + i % 26);
    }
    EXPECT_EQ(S(a), ref);
    EXPECT_EQ(a.buffer_capacity(), class_capacity(6));   // 4012 < 5000 <= 8108
}

TEST(StrRing, WritableDataAndCStr) {
    str a("abc");
    str b = a;
    char* w = b.writable_data();
    w[0] = 'Z';
    EXPECT_EQ(S(a), "abc");
    EXPECT_EQ(S(b), "Zbc");
    EXPECT_TRUE(b.is_exposed());
    EXPECT_FALSE(a.is_exposed());

    str e;
    EXPECT_STREQ(e.c_str(), "");
    EXPECT_EQ(e.buffer_id(), nullptr);
    str n = a;
    const char* cs = n.c_str();
    EXPECT_STREQ(cs, "abc");
    EXPECT_EQ(n.length(), 3);
    EXPECT_EQ(S(a), "abc");
    EXPECT_TRUE(n.is_exposed());

    str z;
    EXPECT_NE(z.data(), nullptr);
    EXPECT_NE(z.writable_data(), nullptr);
    EXPECT_TRUE(z.empty());
    EXPECT_EQ(std::string(str("q").view()), "q");
}

TEST(StrRing, CleanupAndTheDestructorReleaseOnlyTheirOwnShare) {
    str a("shared text");
    str b = a;
    b.cleanup();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.buffer_id(), nullptr);
    EXPECT_EQ(S(a), "shared text");
    EXPECT_EQ(a.ring_size(), 1);
    a.cleanup();
    a.cleanup();
    EXPECT_TRUE(a.empty());
}

// --- size classes, large buffers and counters ---------------------------------------------

TEST(StrPool, SizeClassBoundaries) {
    EXPECT_EQ(str('x', 1).buffer_capacity(), 44);
    for (int k = 0; k < 12; k++) {
        int cap = class_capacity(k);
        EXPECT_EQ(str('x', cap).buffer_capacity(), cap) << k;
        EXPECT_EQ(str('x', cap + 1).buffer_capacity(), class_capacity(k + 1)) << k;
    }
    pool_stats p = read_stats();
    for (int k = 0; k < 20; k++) EXPECT_EQ(p.capacity[k], class_capacity(k)) << k;
    EXPECT_EQ(p.capacity[19], (1 << 26) - 84);
}

TEST(StrPool, LargestClassAndLargeBuffers) {
    const int c19 = (1 << 26) - 84;
    {
        str top(nullptr, c19);
        EXPECT_EQ(top.buffer_capacity(), c19);
    }
    int large0 = large_buffer_count;
    uint64_t alloc0 = allocated_memory, freed0 = freed_memory, size0 = str::allocated_size;
    {
        str big(nullptr, c19 + 1);   // just above the largest class: rounded to 32768
        EXPECT_EQ(allocated_memory - alloc0, (uint64_t)(1 << 26) + 20);
        EXPECT_EQ(str::allocated_size - size0, (uint64_t)(1 << 26));
        EXPECT_EQ(big.buffer_capacity(), 1 << 26);
        EXPECT_EQ(large_buffer_count, large0 + 1);
        str bigger(nullptr, (1 << 26) + 1);
        EXPECT_EQ(bigger.buffer_capacity(), (1 << 26) + 32768);
        EXPECT_EQ(str::allocated_size - size0, 2 * (uint64_t)(1 << 26) + 32768);
        EXPECT_EQ(read_stats().large, large0 + 2);
        freed0 = freed_memory;
        size0 = str::allocated_size;
    }
    EXPECT_EQ(large_buffer_count, large0);
    EXPECT_EQ(freed_memory - freed0, 2 * (uint64_t)(1 << 26) + 32768 + 40);
    EXPECT_EQ(str::allocated_size, size0);   // never decreased
}

#ifndef TOLVARD_SYSTEM_ALLOC
// A chunk is carved only when the class's free list is empty; it adds
// (capacity + 20) per block to allocated_memory and the payload to
// allocated_size, and the blocks are reused after release.
TEST(StrPool, ChunksAreCountedAndRecycled) {
    const int per_chunk[] = {64, 32, 16, 8, 4, 2, 1, 1};
    for (int k = 0; k < 8; k++) {
        int cap = class_capacity(k);
        std::vector<str> held;
        held.reserve(100000);
        bool carved = false;
        // Take blocks until the free list runs dry and a chunk is carved; the
        // counters are plain reads, so nothing else allocates in between.
        for (int i = 0; i < 100000 && !carved; i++) {
            uint64_t alloc0 = allocated_memory, size0 = str::allocated_size, freed0 = freed_memory;
            held.emplace_back('x', cap);
            if (str::allocated_size != size0) {
                carved = true;
                EXPECT_EQ(str::allocated_size - size0, (uint64_t)cap * per_chunk[k]) << k;
                EXPECT_EQ(allocated_memory - alloc0, (uint64_t)(cap + 20) * per_chunk[k]) << k;
                EXPECT_EQ(freed_memory, freed0);
            } else {
                EXPECT_EQ(allocated_memory, alloc0);
            }
            EXPECT_EQ(held.back().buffer_capacity(), cap);
        }
        EXPECT_TRUE(carved) << k;
        // Released blocks go to the free list: taking them again carves nothing.
        uint64_t size_now = str::allocated_size, alloc_now = allocated_memory;
        size_t n = held.size();
        held.clear();
        for (size_t i = 0; i < n; i++) held.emplace_back('y', cap);
        EXPECT_EQ(str::allocated_size, size_now) << k;
        EXPECT_EQ(allocated_memory, alloc_now) << k;
    }
}

TEST(StrPool, StatisticsLineAddsUp) {
    pool_stats p = read_stats();
    uint64_t total = 0;
    for (int k = 0; k < 20; k++) total += (uint64_t)p.capacity[k] * p.carved[k];
    EXPECT_EQ(p.total, total);
    EXPECT_EQ(p.large, large_buffer_count);
}
#endif

// --- compress ---------------------------------------------------------------------------

TEST(StrCompress, LastPieceMovesToASmallBlock) {
    str piece;
    {
        str whole('m', 400);   // class 2, 428 bytes
        whole.set_at(5, 'A');
        ASSERT_EQ(whole.buffer_capacity(), 428);
        piece = whole.substr(5, 10);
        EXPECT_EQ(piece.buffer_capacity(), 428);
    }
    EXPECT_EQ(piece.buffer_capacity(), 44);
    EXPECT_EQ(piece.buffer_start(), 0);
    EXPECT_EQ(S(piece), "A" + std::string(9, 'm'));
}

TEST(StrCompress, SpanOfAllRemainingMembersIsKept) {
    str a, b;
    {
        std::string text;
        for (int i = 0; i < 900; i++) text += (char)('a' + i % 26);
        str whole = T(text);   // class 3, 940 bytes
        a = whole.substr(100, 50);
        b = whole.substr(300, 10);
    }
    // Span 100..310 fits class 2 (428): both move, keeping their offsets apart.
    EXPECT_EQ(a.buffer_capacity(), 428);
    EXPECT_EQ(a.buffer_id(), b.buffer_id());
    EXPECT_EQ(a.buffer_start(), 0);
    EXPECT_EQ(b.buffer_start(), 200);
    EXPECT_EQ(a.ring_size(), 2);
    std::string text;
    for (int i = 0; i < 900; i++) text += (char)('a' + i % 26);
    EXPECT_EQ(S(a), text.substr(100, 50));
    EXPECT_EQ(S(b), text.substr(300, 10));
}

TEST(StrCompress, NotWhenTheSpanExceedsTheNextSmallerClass) {
    str a, b;
    {
        str whole('w', 900);
        a = whole.substr(0, 10);
        b = whole.substr(800, 10);   // span 810 > 428
    }
    EXPECT_EQ(a.buffer_capacity(), 940);
    EXPECT_EQ(a.buffer_id(), b.buffer_id());
}

TEST(StrCompress, NeverAnExposedBuffer) {
    str piece;
    const char* p;
    {
        str whole('e', 400);
        p = whole.data();
        piece = whole.substr(5, 10);
    }
    EXPECT_EQ(piece.buffer_capacity(), 428);
    EXPECT_EQ(piece.data(), p + 5);   // the pointer handed out stays valid
}

TEST(StrCompress, NeverClassZero) {
    str piece;
    {
        str whole('z', 40);
        piece = whole.substr(1, 2);
    }
    EXPECT_EQ(piece.buffer_capacity(), 44);
    EXPECT_EQ(piece.buffer_start(), 1);
}

TEST(StrCompress, RingsOfMoreThanSeventeenStay) {
    for (int members : {17, 18}) {
        std::vector<str> pieces;
        pieces.reserve(members);
        {
            str whole('r', 400);
            for (int i = 0; i < members; i++) pieces.push_back(whole.substr(i, 3));
        }
        ASSERT_EQ(pieces[0].ring_size(), members);
        if (members == 17)
            EXPECT_EQ(pieces[0].buffer_capacity(), 44) << members;
        else
            EXPECT_EQ(pieces[0].buffer_capacity(), 428) << members;
        for (auto& p : pieces) EXPECT_EQ(S(p), "rrr");
    }
}

TEST(StrCompress, PiecesOfALargeBufferLeaveIt) {
    int large0 = large_buffer_count;
    str piece;
    {
        str big(nullptr, (1 << 26) + 10);   // left unfilled: only the piece is written
        for (int i = 1000; i < 1020; i++) big.set_at(i, 'L');
        big.set_at(1000, 'x');
        EXPECT_EQ(large_buffer_count, large0 + 1);
        piece = big.substr(1000, 20);
    }
    EXPECT_EQ(large_buffer_count, large0);
    EXPECT_EQ(piece.buffer_capacity(), 44);
    EXPECT_EQ(S(piece), "x" + std::string(19, 'L'));
}

// compact moves one piece out of a buffer it shares into a block that fits
// it, leaving the other members where they are; a buffer that the piece
// already fits, or that is exposed, stays.
TEST(StrCompress, CompactMovesOnlyThePieceItIsCalledOn) {
    std::string text;
    for (int i = 0; i < 900; i++) text += (char)('a' + i % 26);
    str whole = T(text);   // class 3, 940 bytes
    str piece = whole.substr(30, 20);
    piece.compact();
    EXPECT_EQ(piece.buffer_capacity(), 44);
    EXPECT_EQ(piece.ring_size(), 1);
    EXPECT_EQ(whole.ring_size(), 1);
    EXPECT_EQ(whole.buffer_capacity(), 940);
    EXPECT_EQ(S(piece), text.substr(30, 20));
    EXPECT_EQ(S(whole), text);

    str alone = T(text);
    alone = alone.left(100);   // same buffer, now alone with a short view
    alone.compact();
    EXPECT_EQ(alone.buffer_capacity(), 172);
    EXPECT_EQ(S(alone), text.substr(0, 100));

    str fits = whole.substr(0, 500);   // needs class 3 anyway
    const void* before = fits.buffer_id();
    fits.compact();
    EXPECT_EQ(fits.buffer_id(), before);

    str exposed = T(text);
    const char* p = exposed.data();
    str kept = exposed.substr(5, 5);
    kept.compact();
    EXPECT_EQ(kept.data(), p + 5);

    str empty = whole.substr(10, 0);
    empty.compact();
    EXPECT_EQ(empty.buffer_id(), nullptr);
}

// --- size, access and comparison --------------------------------------------------------------

TEST(StrAccess, AtIsBoundedAndUnsigned) {
    str s = T("a\xff");
    EXPECT_EQ(s.at(0), (unsigned)'a');
    EXPECT_EQ(s.at(1), 255u);
    EXPECT_EQ(s.at(2), 0u);
    EXPECT_EQ(s.at(-1), 0u);
    EXPECT_EQ(s.at(1 << 30), 0u);
    EXPECT_EQ(str().at(0), 0u);
}

TEST(StrCompare, ByteWiseWithZeroBytes) {
    str a = T(std::string("a\0b", 3)), b = T(std::string("a\0c", 3));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a == T(std::string("a\0b", 3)));
    EXPECT_TRUE(a.equals(T(std::string("a\0b", 3))));
    // A zero byte inside the str never matches a C string.
    EXPECT_FALSE(a == "a");
    EXPECT_TRUE(str() == (const char*)nullptr);
    EXPECT_FALSE(str("x") == (const char*)nullptr);
    EXPECT_TRUE(str() == "");
    EXPECT_TRUE(str("abc") == "abc");
    EXPECT_TRUE(str("abc") != "abd");
    EXPECT_TRUE(str("abc").equals("abc"));
    EXPECT_TRUE(str("Content-LENGTH").equals_nocase("content-length"));
    EXPECT_TRUE(str("Ab").equals_nocase(str("aB")));
    EXPECT_FALSE(str("Ab").equals_nocase(str("aBc")));
    EXPECT_FALSE(T("\xc0").equals_nocase(T("\xe0")));   // ASCII letters only
    EXPECT_TRUE(str() == str());
}

TEST(StrCompare, OrderIsUnsignedAndShorterPrefixFirst) {
    EXPECT_TRUE(str("ab") < str("abc"));
    EXPECT_FALSE(str("abc") < str("ab"));
    EXPECT_TRUE(str("a") < T("\x80"));
    EXPECT_TRUE(str() < str("a"));
    EXPECT_FALSE(str() < str());
    EXPECT_FALSE(str("b") < str("b"));
}

// --- search and slicing --------------------------------------------------------------------

TEST(StrSearch, FindAndContains) {
    struct {
        const char* hay;
        const char* pat;
        int want;
    } cases[] = {{"", "", -1}, {"", "a", -1}, {"abc", "", 0}, {"abcabc", "ca", 2}, {"abc", "abcd", -1},
                 {"abc", "c", 2},  {"abc", "x", -1}};
    for (auto& c : cases) {
        EXPECT_EQ(str(c.hay).find(str(c.pat)), c.want) << c.hay << "/" << c.pat;
        EXPECT_EQ(str(c.hay).find(c.pat), c.want) << c.hay << "/" << c.pat;
    }
    EXPECT_EQ(str("abc").find((const char*)nullptr), 0);
    str z = T(std::string("a\0b", 3));
    EXPECT_EQ(z.find(T(std::string("\0b", 2))), 1);
    EXPECT_TRUE(z.contains(0));
    EXPECT_FALSE(z.contains('c'));
    EXPECT_FALSE(str().contains(0));
    // Counted from the start of the view, not of the buffer.
    str whole("xxabcab");
    EXPECT_EQ(whole.substr(2).find("ab"), 0);
}

TEST(StrSlice, SubstrLeftRightBoundaries) {
    str s("0123456789");
    struct {
        int pos, len;
        const char* want;
    } cases[] = {{-5, 2, "0123456789"},       {-5, 7, "01"},     {-5, 20, "0123456789"}, {2, -1, "23456789"},
                 {2, 3, "234"},     {8, 5, "89"},      {10, 1, ""},            {11, 1, ""},
                 {0, 0, ""},        {3, 0, ""},        {-100, -1, "0123456789"}, {0, 10, "0123456789"}};
    for (auto& c : cases) EXPECT_EQ(S(s.substr(c.pos, c.len)), c.want) << c.pos << "," << c.len;
    EXPECT_EQ(S(s.substr(-3)), "0123456789");
    EXPECT_EQ(S(s.substr(7)), "789");
    EXPECT_TRUE(s.substr(10).empty());
    EXPECT_TRUE(s.substr(1 << 30).empty());
    EXPECT_EQ(s.substr(10).buffer_id(), nullptr);   // empty results hold no buffer
    EXPECT_EQ(S(s.left(3)), "012");
    EXPECT_EQ(S(s.left(-1)), "0123456789");
    EXPECT_TRUE(s.left(0).empty());
    EXPECT_EQ(S(s.right(3)), "789");
    EXPECT_TRUE(s.right(0).empty());
    EXPECT_TRUE(s.right(-2).empty());
    EXPECT_EQ(S(s.right(50)), "0123456789");
    EXPECT_TRUE(str().substr(0, 5).empty());
    EXPECT_TRUE(str().right(5).empty());
    // Slices of slices stay relative to their own view.
    EXPECT_EQ(S(s.substr(2, 6).substr(1, 2)), "34");
    EXPECT_EQ(S(s.substr(2, 6).right(2)), "67");
}

// --- words -----------------------------------------------------------------------------------

TEST(StrWords, SingleSeparator) {
    str s = T("  a  b\r\nc");
    EXPECT_EQ(S(s.word(0, ' ')), "a");
    EXPECT_EQ(S(s.word(1, ' ')), "b");
    EXPECT_TRUE(s.word(2, ' ').empty());   // CR and LF end a word but do not separate
    EXPECT_TRUE(s.word(3, ' ').empty());
    EXPECT_TRUE(str().word(0, ' ').empty());
    EXPECT_TRUE(T("   ").word(0, ' ').empty());
    EXPECT_EQ(S(T("a:b:c").word(2, ':')), "c");
    EXPECT_TRUE(T("a:b:c:").word(3, ':').empty());
    EXPECT_EQ(S(T("key=va\nlue").word(1, '=')), "va");
    EXPECT_EQ(S(s.rest_from_word(1, ' ')), "b\r\nc");
    EXPECT_EQ(S(s.rest_from_word(0, ' ')), "a  b\r\nc");
    EXPECT_TRUE(s.rest_from_word(2, ' ').empty());
    EXPECT_TRUE(str().rest_from_word(0, ' ').empty());
    s.word(-1, ' ');   // any index is safe
    s.rest_from_word(-7, ' ');
    s.word(1 << 30, ' ');
}

TEST(StrWords, SeparatorSet) {
    str s = T(" \ta,\r\nb ,c");
    str set = T(" ,\t");
    EXPECT_EQ(S(s.word(0, set)), "a");
    // In the set form CR and LF are ordinary bytes.
    EXPECT_EQ(S(s.word(1, set)), "\r\nb");
    EXPECT_EQ(S(s.word(2, set)), "c");
    EXPECT_TRUE(s.word(3, set).empty());
    EXPECT_EQ(S(s.rest_from_word(2, set)), "c");
    EXPECT_EQ(S(T("a b").word(0, str())), "a b");   // an empty set separates nothing
    // Words share the source buffer.
    EXPECT_EQ(s.word(2, set).buffer_id(), s.buffer_id());
}

// --- lines ---------------------------------------------------------------------------------

TEST(StrLines, LineEndsAndFolding) {
    // A block of three lines whose second begins with a blank.
    str block = T("A: 1\r\n 2\r\nB: 3");
    EXPECT_EQ(S(block.line(0)), "A: 1");
    EXPECT_EQ(S(block.line(1)), " 2");
    EXPECT_EQ(S(block.line(2)), "B: 3");
    EXPECT_TRUE(block.line(3).empty());
    EXPECT_TRUE(block.line(-1).empty() || S(block.line(-1)) == "A: 1");
    int base = block.buffer_start();
    EXPECT_EQ(block.line_start(1, true) - base, 10);   // folded: the second line is the third
    EXPECT_EQ(block.line_start(2, true) - base, 14);   // no such line: the end
    EXPECT_EQ(block.line_start(1, false) - base, 6);
    EXPECT_EQ(block.line_start(0, true) - base, 0);
    EXPECT_EQ(block.line_start(-3, true) - base, 0);
    EXPECT_EQ(block.line_end(0, true) - base, 8);      // holds the CR LF and the blank
    EXPECT_EQ(block.line_end(0, false) - base, 4);
}

TEST(StrLines, StateMachinePairsAndFoldOnlyAfterCrLf) {
    struct {
        const char* text;
        int lines_fold;     // number of line starts found with folding
        int lines_plain;
    } cases[] = {
        {"a\r\nb", 2, 2},   {"a\n\rb", 2, 2},   {"a\rb", 2, 2},    {"a\nb", 2, 2},
        {"a\r\rb", 3, 3},   {"a\n\nb", 3, 3},   {"a\r\n\r\nb", 3, 3}, {"a\n\r\n\rb", 3, 3},
        {"a\r\n b", 1, 2},  {"a\r\n\tb", 1, 2}, {"a\n b", 2, 2},   {"a\r b", 2, 2},
        {"a\n\r b", 2, 2},  {"a", 1, 1},        {"", 0, 0},
    };
    for (auto& c : cases) {
        str s = T(c.text);
        auto count = [&](bool fold) {
            if (s.empty()) return 0;
            int n = 1;
            while (s.line_start(n, fold) < s.buffer_start() + s.length()) n++;
            return n;
        };
        EXPECT_EQ(count(true), c.lines_fold) << c.text;
        EXPECT_EQ(count(false), c.lines_plain) << c.text;
    }
}

TEST(StrLines, GetLine) {
    str s = T("a\r\nb");
    EXPECT_EQ(S(s.get_line()), "a");
    EXPECT_EQ(S(s), "b");
    s = T("b\r\n");
    EXPECT_EQ(S(s.get_line()), "b");
    EXPECT_TRUE(s.empty());
    s = T("x\n\ry");
    EXPECT_EQ(S(s.get_line()), "x");
    EXPECT_EQ(S(s), "y");
    s = T("\r\n\r\nz");
    EXPECT_TRUE(s.get_line().empty());
    EXPECT_TRUE(s.get_line().empty());
    EXPECT_EQ(S(s.get_line()), "z");
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.get_line().empty());
    s = T("\r\n\n");
    EXPECT_TRUE(s.get_line().empty());
    // Every call ends, whatever the bytes.
    str t = T(std::string("\0\r\r\n\n\r \t\r\n", 10));
    for (int i = 0; i < 20 && !t.empty(); i++) t.get_line();
    EXPECT_TRUE(t.empty());
}

// --- trimming and case ----------------------------------------------------------------------

TEST(StrTrim, OneByteAndSets) {
    EXPECT_EQ(S(T("xxaxx").trim_left('x')), "axx");
    EXPECT_EQ(S(T("xxaxx").trim_right('x')), "xxa");
    EXPECT_EQ(S(T("xxaxx").trim('x')), "a");
    EXPECT_TRUE(T("xxx").trim('x').empty());
    EXPECT_EQ(T("xxx").trim('x').buffer_id(), nullptr);
    EXPECT_TRUE(str().trim('x').empty());
    EXPECT_EQ(S(T(" \t a b\r\n").trim(str::lws)), "a b");
    EXPECT_EQ(S(T(" \t a b\r\n").trim_left(str::lws)), "a b\r\n");
    EXPECT_EQ(S(T(" \t a b\r\n").trim_right(str::lws)), " \t a b");
    EXPECT_TRUE(T(" \r\n").trim(str::lws).empty());
    EXPECT_EQ(S(T(" a ").trim(str())), " a ");   // an empty set trims nothing
    str src(" keep ");
    src.trim(' ');
    EXPECT_EQ(S(src), " keep ");
    str x(" ab ");
    EXPECT_EQ(x.trim(' ').buffer_id(), x.buffer_id());   // a trimmed view shares the buffer
}

TEST(StrCase, AsciiOnlyAndSharedUntilAChange) {
    EXPECT_EQ(S(T("Hello, World \xc4").to_upper()), "HELLO, WORLD \xc4");
    EXPECT_EQ(S(T("Hello, World \xe4").to_lower()), "hello, world \xe4");
    str lower("already lower");
    EXPECT_EQ(lower.to_lower().buffer_id(), lower.buffer_id());
    str mixed("Mixed");
    str l = mixed.to_lower();
    EXPECT_NE(l.buffer_id(), mixed.buffer_id());
    EXPECT_EQ(S(mixed), "Mixed");
    EXPECT_TRUE(str().to_upper().empty());
}

// --- numbers --------------------------------------------------------------------------------

TEST(StrNumbers, ToIntToUintIsInteger) {
    struct {
        const char* text;
        int i;
        unsigned u;
        bool integer;
    } cases[] = {
        {"  -42x", -42, 0, false}, {"+-7", -7, 0, false},  {"-+7", 0, 0, false},   {"", 0, 0, false},
        {"-5", -5, 0, true},       {" 12 ", 12, 12, true}, {"1 2", 1, 1, false},   {"+5", 5, 5, false},
        {"5-", 5, 5, false},       {"-", 0, 0, false},     {"\t7\t", 7, 7, true},  {"abc", 0, 0, false},
        {"4294967295", -1, 4294967295u, true},  {"4294967296", 0, 0, true},  {"2147483648", INT_MIN, 2147483648u, true},
        {"0", 0, 0, true},         {"007", 7, 7, true},    {"--1", 0, 0, false},
    };
    for (auto& c : cases) {
        str s(c.text);
        EXPECT_EQ(s.to_int(), c.i) << c.text;
        EXPECT_EQ(s.to_uint(), c.u) << c.text;
        EXPECT_EQ(s.is_integer(), c.integer) << c.text;
    }
    // Parsing stops at the view's end even when the buffer goes on.
    EXPECT_EQ(T("12345").left(2).to_int(), 12);
    EXPECT_EQ(T(std::string("1\0" "2", 3)).to_int(), 1);
}

// --- modification ----------------------------------------------------------------------------

TEST(StrModify, SetAtAndXorPad) {
    str s("ab");
    s.set_at(-1, 'x');
    EXPECT_EQ(S(s), "ab");
    s.set_at(4, 'z');
    EXPECT_EQ(S(s), std::string("ab\0\0z", 5));
    str e;
    e.set_at(0, 'q');
    EXPECT_EQ(S(e), "q");

    str k("\x01\x02");
    k.xor_pad(0x36, 4);
    EXPECT_EQ(S(k), "\x37\x34\x36\x36");
    str longer("abcd");
    longer.xor_pad(0x20, 2);
    EXPECT_EQ(S(longer), "ABcd");
    str none("ab");
    none.xor_pad(0x20, 0);
    none.xor_pad(0x20, -3);
    EXPECT_EQ(S(none), "ab");
    str shared("abc");
    str copy = shared;
    copy.xor_pad(1, 3);
    EXPECT_EQ(S(shared), "abc");
}

TEST(StrModify, ConcatenationAndByteCombinations) {
    str a("ab"), b("cd");
    str c = a + b;
    EXPECT_EQ(S(c), "abcd");
    EXPECT_NE(c.buffer_id(), a.buffer_id());
    EXPECT_EQ(S(a + str()), "ab");
    EXPECT_NE((a + str()).buffer_id(), a.buffer_id());   // always a new buffer
    EXPECT_TRUE((str() + str()).empty());
    EXPECT_EQ((str() + str()).buffer_id(), nullptr);

    EXPECT_EQ(S(xor_strings(str("ab"), str::x_01)), std::string("\x60\x00", 2));
    EXPECT_EQ(S(xor_strings(str::x_01, str("ab"))), std::string("\x60\x00", 2));
    EXPECT_EQ(S(or_strings(T("\x0f\xf0\x01"), T("\xf0\x0f"))), std::string("\xff\xff\x00", 3));
    EXPECT_EQ(S(and_strings(T("\x0f\xff"), T("\xff\x0f\x77"))), std::string("\x0f\x0f\x00", 3));
    EXPECT_TRUE(xor_strings(str(), str()).empty());
    EXPECT_EQ(S(xor_strings(str(), T("\x05"))), std::string(1, '\0'));
}

TEST(StrMisc, ConversionsAndHash) {
    str s = T(std::string("a\0b", 3));
    EXPECT_EQ(s.to_string(), std::string("a\0b", 3));
    str_hash h;
    EXPECT_EQ(h(str("key")), h(T("xkey").substr(1)));
    EXPECT_NE(h(str("key")), h(str("kez")));
    // A key and its view hash alike (look-ups by view find it), and a key
    // hashed or compared as a container key leaves its buffer unexposed.
    str text = T("call-id@host and the rest of a datagram");
    str key = text.left(12);
    EXPECT_EQ(h(key), h(std::string_view("call-id@host")));
    EXPECT_EQ(h(str()), h(std::string_view()));
    EXPECT_TRUE(str_equal()(key, str("call-id@host")));
    EXPECT_FALSE(text.is_exposed());
}

// --- operator new and delete ---------------------------------------------------------------------

TEST(StrNewDelete, NeverNullAndAligned) {
    for (size_t n : {size_t(0), size_t(1), size_t(32), size_t(100), size_t(5000), size_t(70000)}) {
        char* p = new char[n];
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        memset(p, 0x5a, n);
        delete[] p;
    }
    int* q = new (std::nothrow) int(7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*q, 7);
    delete q;
    struct alignas(64) wide {
        char b[64];
    };
    wide* w = new wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    delete w;
    ::operator delete(nullptr);   // does nothing
    ::operator delete[](nullptr);
    char* sized = static_cast<char*>(::operator new(48));
#if defined(__cpp_sized_deallocation)
    ::operator delete(sized, 48);
#else
    ::operator delete(sized);
#endif
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TSAN_RUNTIME_NEW 1   // the sanitizer's runtime serves operator new
#endif
#endif
#if !defined(TOLVARD_SYSTEM_ALLOC) && !defined(TSAN_RUNTIME_NEW)
TEST(StrNewDelete, ServedAndRecycledByThePool) {
    // A released block is reused by the next request of its class.
    void* a = ::operator new(100);
    ::operator delete(a);
    void* b = ::operator new(100);
    EXPECT_EQ(a, b);
    ::operator delete(b);
}
#endif

// --- threads ------------------------------------------------------------------------------------

// Copies of one buffer taken, changed and dropped by several threads at once:
// the rings and the pool stay consistent and no thread sees another's write.
TEST(StrConcurrent, SharedBuffersAcrossThreads) {
    str source('s', 300);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                str mine = source;
                str piece = mine.substr(i % 200, 50);
                piece += (char)('0' + t);
                if (piece.length() != 51 || piece.at(50) != (unsigned)('0' + t) || piece.at(0) != 's') bad++;
                mine.set_at(0, 'x');
                if (source.at(0) != 's') bad++;
                std::vector<int>* v = new std::vector<int>(i % 64 + 1, t);
                if ((*v)[0] != t) bad++;
                delete v;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(source.ring_size(), 1);
    EXPECT_EQ(S(source), std::string(300, 's'));
}

// --- pieces handed to other threads ------------------------------------------------------------
//
// A piece of a larger message is handed to another thread, which reads it
// while the thread that cut it drops the message. The drop must not move or
// free the bytes under the reader. The two sides are deliberately not
// ordered by anything but relaxed atomics, so ThreadSanitizer sees any write
// or free of the reader's object or bytes by the dropping thread.

namespace {

// 400 bytes (one 428-byte block), so a 10-byte piece would fit the next
// smaller class once the message is gone.
str cross_thread_message() {
    std::string text;
    for (int i = 0; i < 400; i++) text += (char)('a' + i % 26);
    return str::from(text);
}

// What a piece cut at pos with length n must hold.
std::string expected_piece(int pos, int n) {
    std::string text;
    for (int i = 0; i < 400; i++) text += (char)('a' + i % 26);
    return text.substr(pos, n);
}

// Reads s until told to stop, then once more; counts wrong bytes. Uses only
// lock-free reads so nothing orders it with the other thread.
int read_until_stopped(const str& s, const std::string& want, std::atomic<int>& state) {
    int bad = 0;
    state.store(1, std::memory_order_relaxed);
    for (int pass = 0; pass < 1000000; pass++) {
        bool last = state.load(std::memory_order_relaxed) == 2;
        if (s.length() != (int)want.size()) bad++;
        for (int i = 0; i < (int)want.size(); i++)
            if (s.at(i) != (unsigned char)want[i]) bad++;
        if (last) break;
    }
    return bad;
}

void wait_for_reader(std::atomic<int>& state) {
    while (state.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
}

}  // namespace

// The piece is moved into the other thread's own object; the message is then
// dropped here while the other thread reads the piece.
TEST(StrConcurrent, PieceMovedToAnotherThreadSurvivesItsParentBeingDropped) {
    for (int round = 0; round < 20; round++) {
        str message = cross_thread_message();
        str piece = message.substr(5, 10);
        std::atomic<int> state{0};
        std::atomic<int> bad{0};
        std::string want = expected_piece(5, 10);
        std::thread reader([p = std::move(piece), &state, &bad, want] { bad += read_until_stopped(p, want, state); });
        wait_for_reader(state);
        message.cleanup();
        state.store(2, std::memory_order_relaxed);
        reader.join();
        EXPECT_EQ(bad.load(), 0) << round;
    }
}

// The same hand-off through each way a str reaches another thread: a copy
// made by the receiver, a move out of a queue, an element read in place in a
// shared container, an assignment, and a copy that stays on the sender while
// the receiver drops its own share.
TEST(StrConcurrent, CopiesMovesAndContainersAcrossThreadsSurviveParentDrops) {
    enum hand_off { copy_by_receiver, moved_through_queue, read_in_container, assigned_by_receiver, sender_keeps_copy };
    const struct {
        hand_off how;
        const char* what;
    } cases[] = {
        {copy_by_receiver, "receiver copies the piece"},
        {moved_through_queue, "piece moved through a locked queue"},
        {read_in_container, "piece read in place in a locked container"},
        {assigned_by_receiver, "receiver assigns the piece to its own str"},
        {sender_keeps_copy, "receiver drops the message while the sender reads its piece"},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 10; round++) {
            str message = cross_thread_message();
            std::string want = expected_piece(20, 12);
            std::atomic<int> state{0};
            std::atomic<int> bad{0};
            std::mutex m;
            std::deque<str> queue;
            std::vector<str> shelf;
            str source = message.substr(20, 12);
            str whole;
            if (c.how == sender_keeps_copy) {
                whole = message;
                message.cleanup();
            }
            {
                std::lock_guard<std::mutex> g(m);
                if (c.how == moved_through_queue) queue.push_back(std::move(source));
                if (c.how == read_in_container) shelf.push_back(source);
            }
            std::thread receiver([&] {
                if (c.how == copy_by_receiver) {
                    str mine = source;
                    bad += read_until_stopped(mine, want, state);
                } else if (c.how == moved_through_queue) {
                    str mine;
                    {
                        std::lock_guard<std::mutex> g(m);
                        mine = std::move(queue.front());
                        queue.pop_front();
                    }
                    bad += read_until_stopped(mine, want, state);
                } else if (c.how == read_in_container) {
                    const str* p;
                    {
                        std::lock_guard<std::mutex> g(m);
                        p = &shelf.front();
                    }
                    bad += read_until_stopped(*p, want, state);
                } else if (c.how == assigned_by_receiver) {
                    str mine('x', 3);
                    mine = source;
                    bad += read_until_stopped(mine, want, state);
                } else {
                    str mine = std::move(whole);
                    wait_for_reader(state);
                    mine.cleanup();
                    state.store(2, std::memory_order_relaxed);
                }
            });
            if (c.how == sender_keeps_copy) {
                // Roles swap: this thread reads its piece while the other
                // thread drops the last share of the message.
                bad += read_until_stopped(source, want, state);
                receiver.join();
            } else {
                wait_for_reader(state);
                message.cleanup();
                if (c.how != moved_through_queue) source.cleanup();
                state.store(2, std::memory_order_relaxed);
                receiver.join();
            }
            EXPECT_EQ(bad.load(), 0) << c.what << " round " << round;
        }
    }
}

// A thread compacts its piece while the thread that cut it keeps reading the
// message and then drops it: only the piece moves, nothing the other thread
// reads.
TEST(StrConcurrent, CompactOnOneThreadWhileAnotherReadsTheMessage) {
    for (int round = 0; round < 20; round++) {
        str message = cross_thread_message();
        std::string whole = expected_piece(0, 400);
        std::atomic<int> state{0};
        std::atomic<int> bad{0};
        std::thread owner([p = message.substr(7, 9), &state, &bad]() mutable {
            while (state.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
            p.compact();
            if (p.buffer_capacity() != 44 || p.to_string() != expected_piece(7, 9)) bad++;
            state.store(2, std::memory_order_relaxed);
        });
        bad += read_until_stopped(message, whole, state);
        message.cleanup();
        owner.join();
        EXPECT_EQ(bad.load(), 0) << round;
    }
}

// --- the pool across threads --------------------------------------------------------------------

#ifndef TOLVARD_SYSTEM_ALLOC
namespace {

// Bytes of one block of class k as the pool holds it (payload and header).
size_t block_bytes(int k) { return (size_t)class_capacity(k) + sizeof(str_buffer); }

// Blocks of class k that the pool holds and that are neither in the shared
// list nor in this thread's cache: in use, or lost. Compared before and
// after a step that leaves nothing of its own in use, it tells whether a
// block went missing (for instance with a thread that ended).
int blocks_not_free(int k) { return read_stats().carved[k] - str::shared_free_blocks(k) - str::cached_free_blocks(k); }

}  // namespace

// Blocks taken on one thread and released on another go to the releasing
// thread's free blocks and are taken again from there: the pool carves
// nothing new for the same number of blocks, and the bytes are intact.
TEST(StrPool, BlockReleasedOnAnotherThreadIsReused) {
    for (int k : {0, 2, 5, 8}) {
        const int n = 200;
        int not_free0 = blocks_not_free(k);
        std::vector<str> made;
        std::thread maker([&] {
            for (int i = 0; i < n; i++) made.emplace_back((char)('a' + i % 26), class_capacity(k));
        });
        maker.join();
        int carved = read_stats().carved[k];
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(made[i].buffer_capacity(), class_capacity(k));
            ASSERT_EQ(made[i].at(class_capacity(k) - 1), (unsigned)('a' + i % 26)) << k;
        }
        made.clear();   // released here, taken on the other thread
        for (int i = 0; i < n; i++) made.emplace_back('z', class_capacity(k));
        EXPECT_EQ(read_stats().carved[k], carved) << k;
        made.clear();
        made.shrink_to_fit();
        EXPECT_EQ(blocks_not_free(k), not_free0) << k;
    }
}

// A thread that ends hands its cached free blocks to the shared lists:
// none of them is lost with the thread.
TEST(StrPool, ThreadEndHandsItsCacheToTheSharedLists) {
    const int classes[] = {1, 3, 6, 7, 8};
    int not_free0[5];
    for (int i = 0; i < 5; i++) not_free0[i] = blocks_not_free(classes[i]);
    std::atomic<int> cached_in_thread{0};
    std::thread worker([&] {
        for (int k : classes) {
            std::vector<str> v;
            for (int i = 0; i < 5; i++) v.emplace_back('w', class_capacity(k));
            v.clear();
            cached_in_thread += str::cached_free_blocks(k);
        }
    });
    worker.join();
    EXPECT_GT(cached_in_thread.load(), 0);   // the thread did keep blocks of its own
    for (int i = 0; i < 5; i++) EXPECT_EQ(blocks_not_free(classes[i]), not_free0[i]) << classes[i];
}

// The dump walk lists the blocks in use and never a free one: a free
// block's owner word holds its free-list link, which is no str.
typedef void (*walk_fn)(void*, const void*, const void*, int, int, int, int);
void str_pool_walk_nolock(walk_fn fn, void* arg);

TEST(StrPool, DumpWalkListsBlocksInUseOnly) {
    std::vector<str> kept, dropped;
    for (int i = 0; i < 300; i++) {
        kept.emplace_back((char)('a' + i % 26), 30 + i % 3 * 150);
        dropped.emplace_back('x', 30 + i % 3 * 150);
    }
    std::vector<const void*> dropped_blocks;
    for (str& s : dropped) dropped_blocks.push_back(s.c_data());
    dropped.clear();
    std::thread other([] {   // free blocks in another thread's cache too
        std::vector<str> v;
        for (int i = 0; i < 100; i++) v.emplace_back('y', 40);
    });
    other.join();
    struct seen_t {
        std::vector<const void*> payloads;
        int bad_members = 0;
    } seen;
    // The walk's callback must not allocate (the pool lock is held).
    seen.payloads.reserve(size_t(1) << 20);
    str_lock();
    str_pool_walk_nolock(
        [](void* arg, const void*, const void* payload, int capacity, int members, int lo, int hi) {
            auto* s = static_cast<seen_t*>(arg);
            s->payloads.push_back(payload);
            if (members < 1 || lo < 0 || hi > capacity || lo > hi) s->bad_members++;
        },
        &seen);
    str_unlock();
    EXPECT_EQ(seen.bad_members, 0);
    std::sort(seen.payloads.begin(), seen.payloads.end());
    for (str& s : kept)
        EXPECT_TRUE(std::binary_search(seen.payloads.begin(), seen.payloads.end(), (const void*)s.c_data()));
    int listed_dropped = 0;
    for (const void* p : dropped_blocks)
        listed_dropped += std::binary_search(seen.payloads.begin(), seen.payloads.end(), p);
    EXPECT_EQ(listed_dropped, 0);
}

// After a burst the pool keeps about 1 MB of free blocks per class (plus one
// thread's cache) and gives the rest back: the counters show the bytes freed
// and the blocks held fall back.
TEST(StrPool, FreeBlocksBeyondTheBoundGoBackToTheSystem) {
    const int classes[] = {1, 2, 4, 9, 10, 12};
    for (int k : classes) {
        const size_t burst = size_t(16) << 20;
        size_t n = burst / block_bytes(k);
        int not_free0 = blocks_not_free(k);
        uint64_t held0 = allocated_memory - freed_memory;
        std::vector<str> v;
        v.reserve(n);
        for (size_t i = 0; i < n; i++) v.emplace_back('f', class_capacity(k));
        uint64_t held_peak = allocated_memory - freed_memory;
        EXPECT_GE(held_peak - held0, (uint64_t)(burst / 2)) << k;
        v.clear();
        v.shrink_to_fit();
        uint64_t held_after = allocated_memory - freed_memory;
        size_t kept_bound = (size_t(1) << 20) + (size_t(64) << 10) + block_bytes(k);
        int carved = read_stats().carved[k];
        EXPECT_LE((size_t)carved * block_bytes(k), kept_bound + (size_t(1) << 20)) << k;
        EXPECT_LE((size_t)str::shared_free_blocks(k) * block_bytes(k), (size_t(1) << 20)) << k;
        // (the vector's own storage, up to 2.4 MB, may stay as a free block
        // of its class too)
        EXPECT_LE(held_after, held0 + kept_bound + (size_t(3) << 20)) << k;
        EXPECT_EQ(blocks_not_free(k), not_free0) << k;
    }
}
#endif

// Several threads make strings, hand copies and pieces to each other through
// a locked queue, change their own copies and drop everything in any order:
// every thread reads the bytes it expects, and (with the pool) every block
// ends up free and counted once the threads are gone.
TEST(StrConcurrent, CopiesHandedBetweenThreadsAndDroppedAnywhere) {
    const int thread_count = 4, rounds = 3000;
    std::mutex m;
    std::deque<str> queue;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
#ifndef TOLVARD_SYSTEM_ALLOC
    int not_free0[5];
    for (int k = 1; k <= 4; k++) not_free0[k] = blocks_not_free(k);
#endif
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([&, t] {
            std::vector<str> kept;
            for (int i = 0; i < rounds; i++) {
                int len = 1 + (i * 37 + t * 11) % 1500;
                char c = (char)('a' + (i + t) % 26);
                str made(c, len);
                str piece = made.substr(len / 3);
                {
                    std::lock_guard<std::mutex> g(m);
                    queue.push_back(made);
                    queue.push_back(piece);
                }
                str got;
                {
                    std::lock_guard<std::mutex> g(m);
                    if (!queue.empty()) {
                        got = std::move(queue.front());
                        queue.pop_front();
                    }
                }
                if (!got.empty()) {
                    unsigned first = got.at(0);
                    for (int j = 0; j < got.length(); j += 97)
                        if (got.at(j) != first) bad++;
                    str copy = got;
                    copy += 'X';   // a private buffer: the others keep their bytes
                    if (copy.at(copy.length() - 1) != 'X' || got.at(got.length() - 1) != first) bad++;
                    if (i % 3 == 0) kept.push_back(copy);
                    if (i % 7 == 0) kept.push_back(got.substr(1));
                }
                if (kept.size() > 50) kept.erase(kept.begin(), kept.begin() + 25);
                if (made.at(0) != (unsigned char)c || made.length() != len) bad++;
            }
        });
    }
    for (auto& th : threads) th.join();
    queue.clear();
    EXPECT_EQ(bad.load(), 0);
#ifndef TOLVARD_SYSTEM_ALLOC
    threads.clear();
    threads.shrink_to_fit();
    // (a block the runtime held before may have been released meanwhile)
    for (int k = 1; k <= 4; k++) EXPECT_LE(blocks_not_free(k), not_free0[k]) << k;
#endif
}
