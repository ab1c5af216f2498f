/*
 * Checks two time types against fixed values: rtimestamp, a signed count of nanoseconds, and
 * timestamp, an unsigned count of milliseconds. The rtimestamp tests pin rounding, differences and
 * clock order. The timestamp tests cover its text and hex forms, unsigned wraparound and the
 * source of now(). That source is shared static state, so the test that replaces it has to put the
 * system clock back before it ends.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <climits>
#include <string>

#include "core/time.h"

static std::string S(const str& s) { return s.to_string(); }

TEST(RTimestamp, RoundingOfConversions) {
    EXPECT_EQ(rtimestamp(1499999).to_ms(), 1);
    EXPECT_EQ(rtimestamp(1500000).to_ms(), 2);
    EXPECT_EQ(rtimestamp(-1400000).to_ms(), 0);   // truncation toward zero after adding half
    // Half a unit is added before a truncating division: -1600000 + 500000 = -1100000, which gives
    // -1 and not the nearer -2.
    EXPECT_EQ(rtimestamp(-1600000).to_ms(), -1);
    EXPECT_EQ(rtimestamp::from_ms(2500).to_seconds(), 3);
    EXPECT_EQ(rtimestamp::from_ms(2499).to_seconds(), 2);
    EXPECT_EQ(rtimestamp::from_ms(1).to_125us(), 8);
    // This conversion truncates with no half added; rounding to the nearest would turn 124999 ns
    // into 1.
    EXPECT_EQ(rtimestamp(124999).to_125us(), 0);
    EXPECT_EQ(rtimestamp::from_seconds(3).value, 3000000000LL);
    EXPECT_EQ(rtimestamp::from_ms(-7).value, -7000000LL);
    // Whole int ranges convert without overflow.
    EXPECT_EQ(rtimestamp::from_seconds(INT_MAX).value, (int64_t)INT_MAX * 1000000000);
    EXPECT_EQ(rtimestamp::from_ms(INT_MIN).value, (int64_t)INT_MIN * 1000000);
}

TEST(RTimestamp, DifferencesAndArithmetic) {
    rtimestamp a = rtimestamp::from_ms(10000);
    rtimestamp b = rtimestamp::from_ms(7499);
    EXPECT_EQ(a.seconds_since(b), 3);
    EXPECT_EQ(a.ms_since(b), 2501);
    EXPECT_EQ(b.ms_since(a), -2500);   // -2501 + 0.5 truncated toward zero
    rtimestamp c = b;
    c += rtimestamp::from_ms(2501);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a >= c);
    EXPECT_EQ((a - b).value, 2501000000LL);
}

TEST(RTimestamp, ClockInitAndMonotonicity) {
    // Runs before the static values it fills in are compared and before now() is read.
    rtimestamp::init();
    EXPECT_EQ(rtimestamp::ticks10.value, 10000000);
    EXPECT_GE(rtimestamp::cpu_offset_us, 0);
    rtimestamp t1 = rtimestamp::now();
    rtimestamp t2 = rtimestamp::now();
    EXPECT_GE(t2.value, t1.value);
    EXPECT_GT(t1.value, 0);
    log_scheduler_precision();   // writes only when the log asks for level 8
}

TEST(Timestamp, TextForm) {
    struct {
        uint64_t ms;
        // The part after the dot is a plain count of milliseconds without leading zeros, not a
        // decimal fraction: 5007 ms is "5.7", while 5700 ms is "5.700". Reading "5.7" as 5.7
        // seconds would be wrong by 693 ms.
        const char* text;
    } cases[] = {{5007, "5.7"}, {5700, "5.700"}, {5000, "5.0"}, {0, "0.0"}, {1700000000123ULL, "1700000000.123"},
                 {1700000000003ULL, "1700000000.3"}, {4294967295999ULL, "4294967295.999"}};
    for (auto& c : cases) {
        EXPECT_EQ(S(timestamp(c.ms).to_text()), c.text);
        EXPECT_EQ(timestamp::from_text(str(c.text)).value, c.ms) << c.text;
    }
    EXPECT_EQ(timestamp::from_text(str("5.007")).value, 5007u);
    EXPECT_EQ(timestamp::from_text(str("17")).value, 17000u);
    EXPECT_EQ(timestamp::from_text(str("")).value, 0u);
    EXPECT_EQ(timestamp::from_text(str("x.y")).value, 0u);
    // Dots, blanks and line ends around the two numbers, as the word reader
    // takes them.
    struct {
        const char* text;
        // Only the first two numbers count, so "5.7.9" is still 5007, and letters trailing a
        // number are skipped, as in "5x.7".
        uint64_t ms;
    } loose[] = {{"..5..7", 5007},  {" 5. 7", 5007},   {"+5.+7x", 5007}, {"5\r\n.7", 5007}, {"5", 5000},
                 {"5.", 5000},      {".", 0},          {"5.7.9", 5007},  {"5x.7", 5007},    {"\t12.\t3", 12003},
                 {"5.7\r\n", 5007}, {"5\r\n", 5000}, {"..", 0}};
    for (auto& c : loose) {
        EXPECT_EQ(timestamp::from_text(str(c.text)).value, c.ms) << c.text;
        EXPECT_EQ(timestamp::from_text(std::string_view(c.text)).value, c.ms) << c.text;
    }
    // Beyond 32-bit seconds the text still reads back.
    EXPECT_EQ(timestamp::from_text(timestamp(5000000000123ULL).to_text()).value, 5000000000123ULL);
}

// The hex form lists the bytes from lowest to highest, so 256 has its 01 in the second pair.
// Reading takes either letter case, and a wrong length or a non-hex digit yields 0 rather than a
// partial value.
TEST(Timestamp, HexForm) {
    EXPECT_EQ(S(timestamp(1).to_hex()), "0100000000000000");
    EXPECT_EQ(S(timestamp(256).to_hex()), "0001000000000000");
    EXPECT_EQ(S(timestamp(0x0123456789ABCDEFULL).to_hex()), "efcdab8967452301");
    EXPECT_EQ(timestamp::from_hex(str("efcdab8967452301")).value, 0x0123456789ABCDEFULL);
    EXPECT_EQ(timestamp::from_hex(str("EFCDAB8967452301")).value, 0x0123456789ABCDEFULL);
    EXPECT_EQ(timestamp::from_hex(str("010000000000000")).value, 0u);     // 15 digits
    EXPECT_EQ(timestamp::from_hex(str("010000000000000000")).value, 0u);  // 18 digits
    EXPECT_EQ(timestamp::from_hex(str("01000000000000g0")).value, 0u);
    EXPECT_EQ(timestamp::from_hex(str("0100000000000000f")).value, 1u);   // a lone last digit is dropped
    EXPECT_EQ(timestamp::from_hex(str()).value, 0u);
}

TEST(Timestamp, ArithmeticInSixtyFourBits) {
    timestamp later(10000), earlier(4000);
    EXPECT_EQ(later.seconds_since(earlier), 6u);
    // The difference wraps before the division: 2^64 - 6000 over 1000 is 18446744073709545.
    // Callers must compare the order first if the other time may be later.
    EXPECT_EQ(earlier.seconds_since(later), (uint64_t)(-6000LL) / 1000);   // huge, never negative
    EXPECT_GT(earlier.seconds_since(later), 1000000000000ULL);
    EXPECT_EQ(later.ms_since(earlier), 6000u);
    EXPECT_EQ(timestamp(0x100000005ULL).ms_since(timestamp(0)), 5u);   // low 32 bits

    timestamp t(1000000);
    t.add_seconds(-1000);
    EXPECT_EQ(t.value, 0u);
    t.add_seconds(90);
    EXPECT_EQ(t.value, 90000u);
    // Beyond 24 days the product no longer fits 32 bits; it is still exact.
    timestamp big(0);
    big.add_seconds(3000000);
    EXPECT_EQ(big.value, 3000000000ULL);
    big.add_seconds(INT_MAX);
    EXPECT_EQ(big.value, 3000000000ULL + (uint64_t)INT_MAX * 1000);
    // The two extreme steps nearly cancel: INT_MAX and INT_MIN seconds add up to -1, leaving
    // 2999999000. The expected value relies on unsigned wraparound for the negative product.
    big.add_seconds(INT_MIN);
    EXPECT_EQ(big.value, 3000000000ULL + (uint64_t)INT_MAX * 1000 + (uint64_t)((int64_t)INT_MIN * 1000));

    EXPECT_TRUE(earlier < later);
    EXPECT_TRUE(later > earlier);
    EXPECT_TRUE(later >= timestamp(10000));
    EXPECT_EQ(timestamp(123456).to_seconds(), 123u);
}

TEST(Timestamp, NowFollowsTheWallClock) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Reading the system clock before and after now() brackets its result; this holds as long as
    // the clock is not set back in between.
    uint64_t before = (uint64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    timestamp n = timestamp::now();
    gettimeofday(&tv, nullptr);
    uint64_t direct = (uint64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    EXPECT_GE(n.value, before);
    EXPECT_GE(direct, n.value);
    EXPECT_LT(direct - before, 60000u);
}

TEST(Timestamp, NowReadsTheInstalledWallClockUntilReset) {
    timestamp::set_wall_clock([](uint64_t& ms) { ms = 1234567; });
    EXPECT_EQ(timestamp::now().value, 1234567u);
    // A null function brings back the system clock. Without this, later calls in the same process
    // would keep getting 1234567.
    timestamp::set_wall_clock(nullptr);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t system_ms = (uint64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    // now() is read after system_ms, so the unsigned difference can wrap below zero. Adding 60000
    // shifts it back into range: a lag of 2 ms becomes 59998.
    EXPECT_LT(system_ms - timestamp::now().value + 60000, 120000u);   // within a minute either way
}
