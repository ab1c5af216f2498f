/*
 * Checks the big integer vint, which keeps a sign apart from a magnitude of 32-bit limbs, and the
 * modular functions built on it. Small operands are compared with the machine's 64-bit and 128-bit
 * arithmetic. Larger ones are checked through identities or against slow_mod_exp, a plain
 * reference that uses only vint's own operators. The random generators have fixed seeds, so a
 * failing case comes back on the next run.
 */
#include "security/vint.h"

#include <gtest/gtest.h>

#include <random>

#include "hash_test_util.h"

namespace {

vint big(const std::string& hex) { return vint(from_hex(hex)); }

// Shows the magnitude without leading zeros; the sign is not part of the output.
std::string hex_of(const vint& v) { return to_hex(v.to_bytes(0)); }

// Small values checked against 64-bit arithmetic.
vint of(int64_t v) {
    // Negating after the cast to unsigned gives the magnitude of any int64_t, even the lowest one,
    // without signed overflow.
    uint64_t a = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    std::string bytes;
    for (int i = 7; i >= 0; i--) bytes += char(a >> (8 * i));
    vint r(str::from(bytes));
    return v < 0 ? r.negate() : r;
}

TEST(Vint, BytesInAndOut) {
    vint one(str("\x00\x00\x01", 3));
    EXPECT_TRUE(one == 1);
    EXPECT_EQ(to_hex(one.to_bytes(0)), "01");
    EXPECT_EQ(to_hex(one.to_bytes(4)), "00000001");
    EXPECT_EQ(to_hex(one.to_bytes(8)), "00000001");   // never padded beyond the limbs
    vint zero{str()};
    // Zero has no limbs at all, hence no bytes and a bit length of 0.
    EXPECT_TRUE(zero.magnitude.empty());
    EXPECT_TRUE(zero.to_bytes(0).empty());
    EXPECT_EQ(zero.bit_length(), 0);
    // This is 2^32: bit 32 is the only one set, which takes 33 bits and so two limbs, or 8 bytes.
    EXPECT_EQ(big("0100000000").bit_length(), 33);
    EXPECT_EQ(big("0100000000").size(), 2);
    EXPECT_EQ(big("0100000000").magnitude.length(), 8);
    EXPECT_TRUE(zero.is_even());
    EXPECT_TRUE(big("ff01").is_odd());
}

TEST(Vint, SignedDivisionAndRemainder) {
    struct one {
        int a, b, quotient, remainder;
    };
    // Quotients are cut toward zero, but a remainder is negative when the operand signs differ,
    // unlike in C++, where 7 % -2 is 1. So q * b + r need not give a back: for 7 and -2 it is 6 -
    // 1 = 5.
    const one cases[] = {
        {7, -2, -3, -1}, {-7, 2, -3, -1}, {-7, -2, 3, 1}, {7, 2, 3, 1}, {6, 3, 2, 0}, {1, 5, 0, 1},
    };
    for (const one& c : cases) {
        EXPECT_TRUE(vint(c.a) / vint(c.b) == c.quotient) << c.a << "/" << c.b;
        EXPECT_TRUE(vint(c.a) % vint(c.b) == c.remainder) << c.a << "%" << c.b;
    }
    // Division and remainder by zero give 0.
    EXPECT_TRUE(vint(9) / vint(0) == 0);
    EXPECT_TRUE(vint(9) % vint(0) == 0);
    // The sign of a zero product or remainder is the exclusive or.
    vint z = vint(-6) % vint(3);
    EXPECT_TRUE(z.is_zero());
    EXPECT_EQ(z.sign, 1);
    // Comparing two vints takes the sign into account, so this negative zero differs from vint(0),
    // while the comparison with the int 0 accepts it. Code that looks for zero should use
    // is_zero() or the int.
    EXPECT_FALSE(z == vint(0));
    EXPECT_TRUE(z == 0);
    // A zero sum is non-negative.
    EXPECT_EQ((vint(-5) + vint(5)).sign, 0);
    EXPECT_TRUE(vint(-7) / 2 == -3);
}

TEST(Vint, Order) {
    EXPECT_FALSE(vint(-4) > vint(-4));
    EXPECT_FALSE(vint(-4) < vint(-4));
    EXPECT_TRUE(vint(-5) < vint(-3));
    EXPECT_TRUE(vint(-3) > vint(-5));
    EXPECT_TRUE(vint(0) > vint(-1));
    // The lower limb of 2^32 is 0, so the result must come from the extra limb and not from
    // comparing the low limbs.
    EXPECT_TRUE(big("0100000000") > vint(2000000000));
    EXPECT_TRUE(vint(3) >= vint(3));
    EXPECT_TRUE(vint(3) <= vint(4));
}

// Random operands up to 62 bits against the machine's own arithmetic.
TEST(Vint, ArithmeticAgreesWithMachineIntegers) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; i++) {
        // The shift of 2 to 61 spreads the operands over many sizes and keeps them below 2^62, so
        // a + b and a - b fit into int64_t.
        int64_t a = int64_t(rng() >> (2 + rng() % 60)) * ((rng() & 1) ? -1 : 1);
        int64_t b = int64_t(rng() >> (2 + rng() % 60)) * ((rng() & 1) ? -1 : 1);
        // Every eighth pass uses equal operands, which covers the zero difference and the quotient
        // 1.
        if ((i & 7) == 0) b = a;
        vint x = of(a), y = of(b);
        EXPECT_TRUE(x + y == of(a + b)) << a << "+" << b;
        EXPECT_TRUE(x - y == of(a - b)) << a << "-" << b;
        __int128 p = __int128(a) * b;
        unsigned __int128 m = p < 0 ? -(unsigned __int128)p : (unsigned __int128)p;
        std::string bytes;
        for (int k = 15; k >= 0; k--) bytes += char(uint64_t(m >> (8 * k)) & 255);
        vint prod = x * y;
        // Magnitude and sign are compared separately because -5 * 0 gives a zero with sign 1,
        // which would not equal of(0).
        EXPECT_EQ(prod.magnitude, vint(str::from(bytes)).magnitude) << a << "*" << b;
        EXPECT_EQ(prod.sign, (a < 0) != (b < 0) ? 1 : 0);
        if (b != 0) {
            // Magnitudes divided; both results carry the exclusive or of the signs.
            uint64_t ua = a < 0 ? 0 - uint64_t(a) : uint64_t(a), ub = b < 0 ? 0 - uint64_t(b) : uint64_t(b);
            byte sign = (a < 0) != (b < 0);
            vint q = x / y, r = x % y;
            EXPECT_EQ(q.magnitude, of(int64_t(ua / ub)).magnitude) << a << "/" << b;
            EXPECT_EQ(r.magnitude, of(int64_t(ua % ub)).magnitude) << a << "%" << b;
            EXPECT_EQ(q.sign, sign);
            EXPECT_EQ(r.sign, sign);
        }
        EXPECT_EQ(x > y, a > b);
        EXPECT_EQ(x < y, a < b);
        int s = int(rng() % 70);
        if (a >= 0) {
            // Shifts go up to 69, but C++ does not define a 64-bit shift by 64 or more, so the
            // expected value is set to 0 from 63 on; a is below 2^62 and has no bits left there
            // anyway.
            EXPECT_TRUE((x >> s) == of(s >= 63 ? 0 : a >> s)) << a << ">>" << s;
            // Shifts left only if the result stays below 2^62, so that the machine value is exact:
            // with s = 60, a may be at most 3.
            if (s < 62 && (uint64_t(a) >> (62 - s)) == 0) {
                EXPECT_TRUE((x << s) == of(a << s)) << a << "<<" << s;
            }
        }
    }
}

// Many-limb division: q * b + r == a and r < b.
TEST(Vint, LongDivisionIdentity) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 300; i++) {
        std::string ha, hb;
        int la = 1 + int(rng() % 80), lb = 1 + int(rng() % 40);
        for (int k = 0; k < la; k++) ha += char(rng());
        for (int k = 0; k < lb; k++) hb += char(rng());
        // 0x80 followed by lb zero bytes. When lb + 1 is a multiple of four, the top limb is
        // 0x80000000, with only its highest bit set.
        if (i % 5 == 0) hb = std::string(1, '\x80') + std::string(size_t(lb), '\0');   // top limb edge
        vint a(str::from(ha)), b(str::from(hb));
        // Division by zero gives quotient and remainder 0, which would break the identity for a
        // nonzero a.
        if (b.is_zero()) continue;
        vint q = a / b, r = a % b;
        // Holds here because both operands come from bytes and are non-negative; with signs it can
        // fail.
        EXPECT_TRUE(q * b + r == a);
        EXPECT_TRUE(r < b);
    }
}

// Reads the exponent from its lowest bit, squaring base at each step and multiplying it in where
// the bit is 1. For e = 13, binary 1101, the result is base^1 * base^4 * base^8.
vint slow_mod_exp(vint base, vint e, const vint& m) {
    vint result = vint::one % m;
    base = base % m;
    for (int i = 0; i < e.bit_length(); i++) {
        if (((e >> i) % vint(2)) == 1) result = (result * base) % m;
        base = (base * base) % m;
    }
    return result;
}

TEST(Vint, ModExpEdges) {
    // Exponent 0 gives 1 before the modulus matters, even for moduli 1 and 0; with a nonzero
    // exponent both give 0.
    EXPECT_TRUE(mod_exp(vint(5), vint(0), vint(1)) == 1);
    EXPECT_TRUE(mod_exp(vint(5), vint(0), vint(0)) == 1);
    EXPECT_TRUE(mod_exp(vint(5), vint(3), vint(1)).is_zero());
    EXPECT_TRUE(mod_exp(vint(0), vint(3), vint(7)).is_zero());
    EXPECT_TRUE(mod_exp(vint(6), vint(2), vint(7)) == 1);
    EXPECT_TRUE(mod_exp(vint(5), vint(3), vint(0)).is_zero());   // ends and returns
    EXPECT_TRUE(mod_exp(vint(4), vint(13), vint(497)) == 445);
    // Montgomery reduction needs an odd modulus, so 496 = 16 * 31 checks that even ones work too.
    EXPECT_TRUE(mod_exp(vint(4), vint(13), vint(496)) == 64);    // 4^13 = 2^26, even modulus
}

// Moduli and bases with every word full: the carries of the Montgomery
// product and square all the way up.
TEST(Vint, ModExpWithFullWords) {
    for (int words = 1; words <= 6; words++) {
        std::string hm(size_t(8 * words), char(0xff));
        hm.back() = char(0xfd);
        vint m(str::from(hm));
        // m is 2^(64 * words) - 3 and b is congruent to -1, so its square must be 1 and its cube b
        // again.
        vint b = m - vint(1);
        EXPECT_TRUE(mod_exp(b, vint(2), m) == 1) << words;
        EXPECT_TRUE(mod_exp(b, vint(3), m) == b) << words;
        vint e(str::from(std::string(size_t(5 * words), char(0xa7))));
        EXPECT_TRUE(mod_exp(b - vint(7), e, m) == slow_mod_exp(b - vint(7), e, m)) << words;
    }
}

TEST(Vint, ModExpAgreesWithRepeatedMultiplication) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 60; i++) {
        int lm = 1 + int(rng() % (i < 30 ? 4 : 70));
        std::string hm, hb, he;
        for (int k = 0; k < lm; k++) hm += char(rng());
        for (int k = 0; k < lm + 3; k++) hb += char(rng());   // bases larger than the modulus
        for (int k = 0; k < 1 + int(rng() % 24); k++) he += char(rng());
        // Odd and even moduli take turns; setting the lowest bit of the first byte afterwards
        // keeps the modulus at its full lm bytes.
        if (i % 2) hm.back() |= 1; else hm.back() &= char(0xfe);
        hm[0] |= 1;
        vint m(str::from(hm)), b(str::from(hb)), e(str::from(he));
        // Modulus 1 is left out because the two functions differ there for exponent 0: mod_exp
        // gives 1, slow_mod_exp 0.
        if (m == 1 || m.is_zero()) continue;
        EXPECT_TRUE(mod_exp(b, e, m) == slow_mod_exp(b, e, m)) << "modulus " << hex_of(m);
    }
}

TEST(Vint, BarrettReduce) {
    vint m = big("f123456789abcdef0123456789abcdef");
    int k = m.size();
    str mu, rest;
    // mu is 2^(64k) / m rounded down, the constant Barrett reduction multiplies by instead of
    // dividing. m has k = 4 limbs, so the shift is 256 bits, twice its width.
    mag_divmod(mag_shift(vint(1).magnitude, 64 * k), m.magnitude, mu, rest);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100; i++) {
        std::string hx;
        // x gets 30 to 32 bytes, so it stays below 2^(64k), the range mu was made for.
        for (int j = 0; j < 8 * k - int(rng() % 3); j++) hx += char(rng());
        vint x(str::from(hx));
        vint expect = x % m;
        EXPECT_EQ(barrett_reduce(x.magnitude, m.magnitude, mu), expect.magnitude);
    }
}

TEST(Vint, ModInverse) {
    EXPECT_TRUE(mod_inverse(vint(3), vint(7)) == 5);
    // 0 stands for "no inverse": 3 and 6 share the factor 3. A zero value and a zero or negative
    // modulus give it as well.
    EXPECT_TRUE(mod_inverse(vint(3), vint(6)) == 0);
    EXPECT_TRUE(mod_inverse(vint(0), vint(7)) == 0);
    EXPECT_TRUE(mod_inverse(vint(3), vint(10)) == 7);
    EXPECT_TRUE(mod_inverse(vint(3), vint(0)) == 0);
    EXPECT_TRUE(mod_inverse(vint(3), vint(-7)) == 0);
    EXPECT_TRUE(mod_inverse(vint(4), vint(10)) == 0);
    std::mt19937_64 rng(9);
    for (int i = 0; i < 160; i++) {
        std::string hm, ha;
        for (int k = 0; k < 1 + int(rng() % 40); k++) hm += char(rng());
        // Moduli just below a word boundary: the halving sums carry out.
        if (i >= 100) hm = std::string(size_t(8 * (1 + i % 4)), char(0xff - 2 * (i % 3)));
        for (int k = 0; k < 1 + int(rng() % 40); k++) ha += char(rng());
        vint m(str::from(hm)), a(str::from(ha));
        if (m <= vint(1) || a.is_zero()) continue;
        vint inv = mod_inverse(a, m);
        if (inv.is_zero()) continue;
        vint check = (a * inv) % m;
        // The remainder takes its sign from a * inv. If inv were -3 for a = 3 and m = 10, -9 % 10
        // would stay -9, and adding m gives the expected 1.
        if (check.sign) check = check + m;
        EXPECT_TRUE(check == 1) << hex_of(a) << " mod " << hex_of(m);
        // The range 0 < inv < m is demanded for odd moduli only; for even ones the product alone
        // is checked.
        if (m.is_odd()) {
            EXPECT_TRUE(inv > vint(0));
            EXPECT_TRUE(inv < m);
        }
    }
}

}  // namespace
