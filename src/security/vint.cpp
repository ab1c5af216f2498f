/*
 * Does arithmetic on signed integers of arbitrary size, from addition up to modular powers and
 * inverses. A number is a sign and a little-endian byte string of whole 32-bit limbs; to_limbs and
 * from_limbs convert at the edges, and the limb functions between them see magnitudes without a
 * sign. The vint operators work out the sign and leave the rest to those functions. Modular powers
 * use Montgomery multiplication for an odd modulus and Barrett reduction for an even one, and
 * inverses split on the same parity. Limb results are trimmed of zero top limbs because compare
 * and bit_length_of take the size as a measure of the value.
 */
#include "security/vint.h"

#include <algorithm>
#include <cstring>
#include <vector>

typedef std::vector<uint32_t> limbs;
typedef unsigned __int128 u128;

const vint vint::zero;
const vint vint::one(1);

namespace {

// Expects a length that is a multiple of four. Joining the bytes by shifts keeps the result
// independent of the host's byte order: 01 02 00 00 gives 0x201.
limbs to_limbs(const str& m) {
    int n = m.length() / 4;
    limbs out(n);
    const byte* p = reinterpret_cast<const byte*>(m.data());
    for (int i = 0; i < n; i++)
        out[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                 uint32_t(p[4 * i + 3]) << 24;
    return out;
}

void trim(limbs& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// Takes a copy because it trims it. Zero becomes the empty string, which vint::operator== tests
// for.
str from_limbs(limbs a) {
    trim(a);
    str out('\0', int(a.size()) * 4);
    if (a.empty()) return str();
    byte* p = reinterpret_cast<byte*>(out.writable_data());
    for (size_t i = 0; i < a.size(); i++) {
        p[4 * i] = byte(a[i]);
        p[4 * i + 1] = byte(a[i] >> 8);
        p[4 * i + 2] = byte(a[i] >> 16);
        p[4 * i + 3] = byte(a[i] >> 24);
    }
    return out;
}

// Both operands must be trimmed, since the size decides first: {5, 0} would rank above {7}.
int compare(const limbs& a, const limbs& b) {
    if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

limbs add(const limbs& a, const limbs& b) {
    const limbs& lo = a.size() < b.size() ? a : b;
    const limbs& hi = a.size() < b.size() ? b : a;
    // One limb more than the longer operand, for the last carry: {0xffffffff} + {1} gives {0, 1}.
    limbs r(hi.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < hi.size(); i++) {
        carry += uint64_t(hi[i]) + (i < lo.size() ? lo[i] : 0);
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    r[hi.size()] = uint32_t(carry);
    trim(r);
    return r;
}

// a - b with a >= b.
limbs sub(const limbs& a, const limbs& b) {
    limbs r(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int64_t d = int64_t(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        // A negative d is raised by 2^32 and the next limb pays for it: 0 - 1 stores 0xffffffff
        // with borrow 1. A borrow left after the top limb is dropped, hence the need for a >= b.
        r[i] = uint32_t(d + (borrow << 32));
    }
    trim(r);
    return r;
}

limbs mul(const limbs& a, const limbs& b) {
    if (a.empty() || b.empty()) return limbs();
    limbs r(a.size() + b.size());
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < b.size(); j++) {
            // Cannot overflow: (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1.
            carry += ai * b[j] + r[i + j];
            r[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        // Earlier rows have not reached this limb, so the carry is stored, not added.
        r[i + b.size()] = uint32_t(carry);
    }
    trim(r);
    return r;
}

// Positive bits shift left, negative ones right with the low bits lost. A shift by 40 moves one
// whole limb and 8 bits. The tests of s avoid shifting a 32-bit limb by 32, which is undefined.
limbs shift(const limbs& a, int bits) {
    if (a.empty() || bits == 0) return a;
    limbs r;
    if (bits > 0) {
        int w = bits / 32, s = bits % 32;
        r.assign(a.size() + w + 1, 0);
        for (size_t i = 0; i < a.size(); i++) {
            r[i + w] |= a[i] << s;
            if (s) r[i + w + 1] |= a[i] >> (32 - s);
        }
    } else {
        // Widened before the negation, so that the smallest int has a positive counterpart.
        int64_t total = -int64_t(bits);
        size_t w = size_t(total / 32);
        int s = int(total % 32);
        if (w >= a.size()) return limbs();
        r.assign(a.size() - w, 0);
        for (size_t i = 0; i < r.size(); i++) {
            r[i] = a[i + w] >> s;
            if (s && i + w + 1 < a.size()) r[i] |= a[i + w + 1] << (32 - s);
        }
    }
    trim(r);
    return r;
}

// Long division on 32-bit digits (Knuth, TAOCP 4.3.1, algorithm D). Both
// operands normalised; a zero divisor gives 0 and 0.
void divmod(const limbs& a, const limbs& b, limbs& q, limbs& r) {
    // Emptied before a and b are read, so q and r must not be the same objects as the operands.
    q.clear();
    r.clear();
    if (b.empty()) return;
    if (compare(a, b) < 0) {
        r = a;
        return;
    }
    size_t n = b.size(), m = a.size();
    // With one divisor limb, the remainder is carried down from limb to limb: {0, 1} / {3} first
    // gives digit 0 and rem 1, then 2^32 / 3 = 1431655765 with rem 1. As rem stays below the
    // divisor, each digit fits 32 bits.
    if (n == 1) {
        q.assign(m, 0);
        uint64_t rem = 0;
        for (size_t i = m; i-- > 0;) {
            uint64_t cur = rem << 32 | a[i];
            q[i] = uint32_t(cur / b[0]);
            rem = cur % b[0];
        }
        trim(q);
        if (rem) r.push_back(uint32_t(rem));
        return;
    }
    // Shifting both operands until the divisor's top bit is set leaves the quotient as it is and
    // keeps the digit estimates below close to the true digit. The count needs a non-zero top
    // limb, which trimmed operands have.
    int s = __builtin_clz(b[n - 1]);
    limbs vn(n), un(m + 1);
    for (size_t i = n - 1; i > 0; i--) vn[i] = (b[i] << s) | (s ? uint32_t(uint64_t(b[i - 1]) >> (32 - s)) : 0);
    vn[0] = b[0] << s;
    un[m] = s ? uint32_t(uint64_t(a[m - 1]) >> (32 - s)) : 0;
    for (size_t i = m - 1; i > 0; i--) un[i] = (a[i] << s) | (s ? uint32_t(uint64_t(a[i - 1]) >> (32 - s)) : 0);
    un[0] = a[0] << s;
    q.assign(m - n + 1, 0);
    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = m - n + 1; j-- > 0;) {
        uint64_t num = uint64_t(un[j + n]) << 32 | un[j + n - 1];
        uint64_t qhat = num / vn[n - 1];
        uint64_t rhat = num % vn[n - 1];
        // The second divisor digit corrects the estimate. Once rhat reaches 2^32 the condition can
        // no longer hold, and rhat << 32 would overflow, so the loop breaks off.
        while (qhat >= base || qhat * vn[n - 2] > (rhat << 32 | un[j + n - 2])) {
            qhat--;
            rhat += vn[n - 1];
            if (rhat >= base) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        // Subtracts qhat times the divisor in one pass: carry belongs to the product, borrow to
        // the difference.
        for (size_t i = 0; i < n; i++) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            int64_t t = int64_t(un[i + j]) - int64_t(p & 0xffffffffu) - borrow;
            un[i + j] = uint32_t(t);
            borrow = t < 0;
        }
        int64_t t = int64_t(un[j + n]) - int64_t(carry) - borrow;
        un[j + n] = uint32_t(t);
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            qhat--;
            uint64_t c = 0;
            for (size_t i = 0; i < n; i++) {
                c += uint64_t(un[i + j]) + vn[i];
                un[i + j] = uint32_t(c);
                c >>= 32;
            }
            // The carry of the addition cancels the borrow that went into the top digit.
            un[j + n] = uint32_t(un[j + n] + c);
        }
        q[j] = uint32_t(qhat);
    }
    r.assign(n, 0);
    // The remainder was scaled by 2^s together with the operands, so it is shifted back.
    for (size_t i = 0; i < n; i++) r[i] = (un[i] >> s) | (s ? uint32_t(uint64_t(un[i + 1]) << (32 - s)) : 0);
    trim(q);
    trim(r);
}

limbs limbs_mod(const limbs& a, const limbs& m) {
    limbs q, r;
    divmod(a, m, q, r);
    return r;
}

// --- Montgomery arithmetic on 64-bit limbs for odd moduli -----------------

struct montgomery {
    // Number of 64-bit words in n, rounded up from the 32-bit limbs. The arrays given to mul and
    // sqr have k words and hold values below n; R is 2^(64k).
    size_t k = 0;
    std::vector<uint64_t> n;
    uint64_t n0inv = 0;   // -n^-1 mod 2^64
    // Scratch space for mul and sqr, so one object cannot serve two calls at the same time.
    std::vector<uint64_t> t, sq;

    explicit montgomery(const limbs& m) {
        k = (m.size() + 1) / 2;
        n.assign(k, 0);
        for (size_t i = 0; i < m.size(); i++) n[i / 2] |= uint64_t(m[i]) << (32 * (i % 2));
        uint64_t inv = 1;   // Newton iteration: inverse of n[0] mod 2^64
        // Each step doubles the count of correct low bits, from 1 to 64 in six steps. The start
        // value 1 is correct in its lowest bit only because n is odd.
        for (int i = 0; i < 6; i++) inv *= 2 - n[0] * inv;
        n0inv = 0 - inv;
        t.assign(k + 2, 0);
    }

    bool geq_n(const uint64_t* a) const {
        for (size_t i = k; i-- > 0;)
            if (a[i] != n[i]) return a[i] > n[i];
        // Equality counts as true, so that a value equal to n is reduced to 0.
        return true;
    }
    void sub_n(uint64_t* a) const {
        uint64_t borrow = 0;
        for (size_t i = 0; i < k; i++) {
            u128 d = u128(a[i]) - n[i] - borrow;
            a[i] = uint64_t(d);
            // The borrow out of the last word is dropped. It cancels the overflow word or bit that
            // the callers found above a.
            borrow = uint64_t(d >> 64) & 1;
        }
    }

    // r = a b R^-1 mod n (CIOS); r may be a or b.
    void mul(uint64_t* r, const uint64_t* a, const uint64_t* b) {
        uint64_t* __restrict T = t.data();
        const uint64_t* __restrict N = n.data();
        const size_t K = k;
        std::memset(T, 0, (K + 2) * 8);
        for (size_t i = 0; i < K; i++) {
            uint64_t carry = 0;
            const uint64_t bi = b[i];
            for (size_t j = 0; j < K; j++) {
                u128 x = u128(a[j]) * bi + T[j] + carry;
                T[j] = uint64_t(x);
                carry = uint64_t(x >> 64);
            }
            u128 x = u128(T[K]) + carry;
            T[K] = uint64_t(x);
            T[K + 1] = uint64_t(x >> 64);
            // Chosen so that adding m n makes the lowest word zero. The loop below then stores
            // each word one place lower, an exact division by 2^64; K rounds give the factor R^-1.
            const uint64_t m = T[0] * n0inv;
            x = u128(m) * N[0] + T[0];
            carry = uint64_t(x >> 64);
            for (size_t j = 1; j < K; j++) {
                x = u128(m) * N[j] + T[j] + carry;
                T[j - 1] = uint64_t(x);
                carry = uint64_t(x >> 64);
            }
            x = u128(T[K]) + carry;
            T[K - 1] = uint64_t(x);
            T[K] = T[K + 1] + uint64_t(x >> 64);
        }
        // For a and b below n the sum is below 2n, so one subtraction is enough. r is written
        // after the last read of a and b, which is why it may be one of them.
        if (T[K] || geq_n(T)) sub_n(T);
        std::memcpy(r, T, K * 8);
    }

    // r = a^2 R^-1 mod n: the square with each cross product once, then
    // Montgomery reduction; r may be a.
    void sqr(uint64_t* r, const uint64_t* a) {
        const size_t K = k;
        sq.assign(2 * K + 1, 0);
        uint64_t* __restrict T = sq.data();
        const uint64_t* __restrict N = n.data();
        // Sums a[i] a[j] for i < j. With two words that is a[0] a[1] at word 1; the later loops
        // double it and add a[0]^2 at word 0 and a[1]^2 at word 2.
        for (size_t i = 0; i < K; i++) {
            uint64_t carry = 0;
            const uint64_t ai = a[i];
            for (size_t j = i + 1; j < K; j++) {
                u128 x = u128(ai) * a[j] + T[i + j] + carry;
                T[i + j] = uint64_t(x);
                carry = uint64_t(x >> 64);
            }
            T[i + K] = carry;
        }
        // Doubling loses no bit at the top, since twice the cross products is at most a^2, which
        // fits 2K words.
        uint64_t top = 0;
        for (size_t i = 0; i < 2 * K; i++) {
            uint64_t next = T[i] >> 63;
            T[i] = T[i] << 1 | top;
            top = next;
        }
        uint64_t carry = 0;
        for (size_t i = 0; i < K; i++) {
            u128 d = u128(a[i]) * a[i];
            u128 lo = u128(T[2 * i]) + uint64_t(d) + carry;
            T[2 * i] = uint64_t(lo);
            u128 hi = u128(T[2 * i + 1]) + uint64_t(d >> 64) + uint64_t(lo >> 64);
            T[2 * i + 1] = uint64_t(hi);
            carry = uint64_t(hi >> 64);
        }
        T[2 * K] = carry;
        // Each pass adds the multiple of n that clears word i. After K passes the low half is
        // zero, and the result stands from T + K on.
        for (size_t i = 0; i < K; i++) {
            const uint64_t m = T[i] * n0inv;
            uint64_t c = 0;
            for (size_t j = 0; j < K; j++) {
                u128 x = u128(m) * N[j] + T[i + j] + c;
                T[i + j] = uint64_t(x);
                c = uint64_t(x >> 64);
            }
            // The carry can run through several words and into the extra word 2K.
            for (size_t p = i + K; c && p <= 2 * K; p++) {
                u128 x = u128(T[p]) + c;
                T[p] = uint64_t(x);
                c = uint64_t(x >> 64);
            }
        }
        uint64_t* R = T + K;
        if (R[K] || geq_n(R)) sub_n(R);
        std::memcpy(r, R, K * 8);
    }

    // R mod n and R^2 mod n by doubling, R = 2^(64k).
    void radix_powers(std::vector<uint64_t>& r1, std::vector<uint64_t>& r2) const {
        std::vector<uint64_t> x(k, 0);
        // Start below n: the highest power of two under n's top bit.
        size_t top = k - 1;
        int bit = 63 - __builtin_clzll(n[top]);
        x[top] = uint64_t(1) << bit;
        size_t have = top * 64 + bit;   // x = 2^have
        auto twice = [&](std::vector<uint64_t>& v) {
            uint64_t carry = 0;
            for (size_t i = 0; i < k; i++) {
                uint64_t nc = v[i] >> 63;
                v[i] = v[i] << 1 | carry;
                carry = nc;
            }
            // v was below n, so twice v is below 2n and one subtraction is enough. With n = 13, x
            // starts at 8 = 2^3 and the next step gives 16 - 13 = 3.
            if (carry || geq_n(v.data())) sub_n(v.data());
        };
        for (; have < 64 * k; have++) twice(x);
        // R mod n is the number 1 in Montgomery form; multiplying by R^2 brings a number into that
        // form.
        r1 = x;
        for (; have < 128 * k; have++) twice(x);
        r2 = x;
    }
};

std::vector<uint64_t> to_words(const limbs& a, size_t k) {
    std::vector<uint64_t> w(k, 0);
    // Pairs of limbs share a word, the second in the upper half: {1, 2} gives 0x200000001.
    for (size_t i = 0; i < a.size() && i / 2 < k; i++) w[i / 2] |= uint64_t(a[i]) << (32 * (i % 2));
    return w;
}

limbs from_words(const std::vector<uint64_t>& w) {
    limbs a(w.size() * 2);
    for (size_t i = 0; i < w.size(); i++) {
        a[2 * i] = uint32_t(w[i]);
        a[2 * i + 1] = uint32_t(w[i] >> 32);
    }
    trim(a);
    return a;
}

int bit_length_of(const limbs& a) {
    if (a.empty()) return 0;
    // Needs a trimmed value, as the bit count of a zero limb is undefined. {0, 1} is 2^32 and
    // gives 33.
    return int(a.size() - 1) * 32 + 32 - __builtin_clz(a.back());
}

// Has no range check: i must lie within the limbs of a.
bool bit_at(const limbs& a, int i) { return (a[size_t(i / 32)] >> (i % 32)) & 1; }

limbs mod_exp_odd(const limbs& base, const limbs& e, const limbs& m) {
    montgomery mont(m);
    size_t k = mont.k;
    std::vector<uint64_t> r1, r2;
    mont.radix_powers(r1, r2);
    std::vector<uint64_t> b = to_words(compare(base, m) >= 0 ? limbs_mod(base, m) : base, k);
    mont.mul(b.data(), b.data(), r2.data());   // into Montgomery form
    int bits = bit_length_of(e);
    // The window width in bits. Its table has 2^w entries, which pays off for long exponents:
    // 65537 has 17 bits and is read bit by bit, while 2048 bits use 32 entries.
    int w = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
    std::vector<std::vector<uint64_t>> table(size_t(1) << w, std::vector<uint64_t>(k));
    table[0] = r1;
    table[1] = b;
    for (size_t i = 2; i < table.size(); i++) mont.mul(table[i].data(), table[i - 1].data(), b.data());
    std::vector<uint64_t> acc = r1;
    bool started = false;
    // Rounded up to a multiple of w: 130 bits with w = 4 give 132, so the first chunk starts at
    // bit 128, and the test pos + i < bits reads bits 130 and 131 as 0.
    int top = ((bits + w - 1) / w) * w;
    for (int pos = top - w; pos >= 0; pos -= w) {
        unsigned chunk = 0;
        for (int i = w - 1; i >= 0; i--) chunk = chunk << 1 | (pos + i < bits && bit_at(e, pos + i) ? 1 : 0);
        // Until the first non-zero chunk acc stands for 1, and squaring it would change nothing.
        if (started)
            for (int i = 0; i < w; i++) mont.sqr(acc.data(), acc.data());
        if (chunk) {
            if (started) mont.mul(acc.data(), acc.data(), table[chunk].data());
            else acc = table[chunk];
            started = true;
        }
    }
    std::vector<uint64_t> unit(k, 0);
    unit[0] = 1;
    mont.mul(acc.data(), acc.data(), unit.data());   // out of Montgomery form
    return from_words(acc);
}

// Reduces x mod m without a division; mu is 2^(64k) / m rounded down, and x must have at most 2k
// limbs. The same steps in decimal digits, with m = 34, k = 2, mu = 294 and x = 1234: q1 = 123, q2
// = 36162, q3 = 36, r1 = 234, r2 = 1224 mod 1000 = 224, and the result is 10.
limbs barrett(const limbs& x, const limbs& m, const limbs& mu) {
    size_t k = m.size();
    if (x.size() < k) return x;   // already below the modulus's limb count
    // q1 = x without its k - 1 lowest limbs; q3 = q1 mu without k + 1 limbs.
    limbs q1(x.begin() + long(k - 1), x.end());
    limbs q2 = mul(q1, mu);
    limbs q3 = q2.size() > k + 1 ? limbs(q2.begin() + long(k + 1), q2.end()) : limbs();
    limbs r1(x.begin(), x.begin() + long(std::min(x.size(), k + 1)));
    trim(r1);
    // r2: the k + 1 lowest limbs of q3 m, skipping zero limbs of q3.
    std::vector<uint64_t> acc(k + 2, 0);
    limbs r2(k + 1, 0);
    // Limbs above index k are left out, because the difference x - q3 m fits k + 1 limbs and the
    // low ones determine it.
    for (size_t i = 0; i < q3.size() && i <= k; i++) {
        if (q3[i] == 0) continue;
        uint64_t carry = 0;
        for (size_t j = 0; j < m.size() && i + j <= k; j++) {
            carry += uint64_t(q3[i]) * m[j] + r2[i + j];
            r2[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        for (size_t p = i + m.size(); carry && p <= k; p++) {
            carry += r2[p];
            r2[p] = uint32_t(carry);
            carry >>= 32;
        }
    }
    trim(r2);
    limbs r;
    // Cut to k + 1 limbs, r1 can be smaller than r2; adding 2^(32(k + 1)) undoes that wrap. q3 is
    // at most two below the true quotient, so the closing loop subtracts m at most twice.
    if (compare(r1, r2) >= 0) {
        r = sub(r1, r2);
    } else {
        limbs big(k + 2, 0);
        big[k + 1] = 1;   // 2^(32(k+1))
        r = sub(add(r1, big), r2);
    }
    while (compare(r, m) >= 0) r = sub(r, m);
    return r;
}

limbs mod_exp_barrett(const limbs& base, const limbs& e, const limbs& m) {
    size_t k = m.size();
    limbs mu, rem;
    // Computed once, as the one long division that the reductions in the loop share. Their inputs
    // are products of two reduced numbers and so stay within 2k limbs.
    divmod(shift(limbs{1}, int(64 * k)), m, mu, rem);
    limbs result{1};
    limbs b = limbs_mod(base, m);
    int bits = bit_length_of(e);
    // Goes from the lowest exponent bit up, with b holding base^(2^i) mod m.
    for (int i = 0; i < bits; i++) {
        if (bit_at(e, i)) result = barrett(mul(result, b), m, mu);
        b = barrett(mul(b, b), m, mu);
        // Further squares of 1 stay 1, so the remaining bits cannot change the result.
        if (b.size() == 1 && b[0] == 1) break;
    }
    return compare(result, m) >= 0 ? limbs_mod(result, m) : result;
}

// A sign of 1 means negative; from_limbs trims the magnitude.
vint make(byte sign, limbs a) {
    vint v;
    v.magnitude = from_limbs(std::move(a));
    v.sign = sign;
    return v;
}

}  // namespace

// --- magnitude-level functions ----------------------------------------------

bool mag_greater(const str& a, const str& b) {
    // Relies on normalised operands, where the longer is the larger. The bytes are little-endian,
    // so the comparison starts at the end.
    if (a.length() != b.length()) return a.length() > b.length();
    for (int i = a.length(); i-- > 0;)
        if (a.at(i) != b.at(i)) return a.at(i) > b.at(i);
    return false;
}

str mag_add(const str& a, const str& b) { return from_limbs(add(to_limbs(a), to_limbs(b))); }
str mag_sub(const str& a, const str& b) { return from_limbs(sub(to_limbs(a), to_limbs(b))); }
str mag_mul(const str& a, const str& b) { return from_limbs(mul(to_limbs(a), to_limbs(b))); }
str mag_shift(const str& a, int bits) { return from_limbs(shift(to_limbs(a), bits)); }
// The round trip drops zero limbs at the top.
str normalize(const str& a) { return from_limbs(to_limbs(a)); }

void mag_divmod(const str& a, const str& b, str& quotient, str& remainder) {
    limbs q, r;
    divmod(to_limbs(a), to_limbs(b), q, r);
    quotient = from_limbs(q);
    remainder = from_limbs(r);
}

// The caller supplies mu as 2^(64k) / modulus rounded down, k being the limb count of the modulus.
str barrett_reduce(const str& x, const str& modulus, const str& mu) {
    return from_limbs(barrett(to_limbs(x), to_limbs(modulus), to_limbs(mu)));
}

// --- vint -------------------------------------------------------------------

vint::vint(int value) {
    sign = value < 0;
    // Negating as unsigned gives 2^31 for the smallest int, where -value would overflow.
    unsigned a = value < 0 ? 0u - unsigned(value) : unsigned(value);
    if (a) magnitude = from_limbs(limbs{a});
}

// Reads big-endian bytes of any length: 01 00 00 00 02 puts 2 into limb 0 and 1 into limb 1, which
// is 2^32 + 2.
vint::vint(const str& bytes) {
    int n = bytes.length();
    limbs a(size_t((n + 3) / 4), 0);
    for (int i = 0; i < n; i++) {
        int pos = n - 1 - i;   // little-endian byte index
        a[size_t(pos / 4)] |= uint32_t(bytes.at(i)) << (8 * (pos % 4));
    }
    magnitude = from_limbs(std::move(a));
}

str vint::to_bytes(int min_length) const {
    int n = magnitude.length();
    str out('\0', n);
    if (n == 0) return out;
    byte* p = reinterpret_cast<byte*>(out.writable_data());
    for (int i = 0; i < n; i++) p[i] = byte(magnitude.at(n - 1 - i));
    // Whole limbs bring leading zeros: 1 is stored in four bytes and comes out as 01 with
    // min_length 1, as 00 01 with min_length 2. min_length limits this stripping and adds no
    // bytes.
    int skip = 0;
    while (skip < n && p[skip] == 0 && n - skip > min_length) skip++;
    return skip ? out.substr(skip) : out;
}

int vint::bit_length() const { return bit_length_of(to_limbs(magnitude)); }

bool vint::operator>(const vint& o) const {
    if (sign != o.sign) return sign == 0;
    if (sign == 0) return mag_greater(magnitude, o.magnitude);
    return mag_greater(o.magnitude, magnitude);
}

bool vint::operator==(int v) const {
    if (v == 0) return magnitude.empty();
    unsigned a = v < 0 ? 0u - unsigned(v) : unsigned(v);
    // Any non-zero int fits one limb, so a normalised magnitude of another length cannot be equal.
    return magnitude.length() == 4 && to_limbs(magnitude)[0] == a && sign == (v < 0 ? 1 : 0);
}

// Equal signs add the magnitudes; different ones subtract the smaller from the larger and take the
// larger one's sign. For 3 - 5, bs is 1 and y is larger, so the result is 2 with sign 1.
static vint signed_add(const vint& a, const vint& b, bool subtract) {
    byte bs = subtract ? byte(b.sign ^ 1) : b.sign;
    limbs x = to_limbs(a.magnitude), y = to_limbs(b.magnitude);
    if (a.sign == bs) {
        vint r = make(a.sign, add(x, y));
        if (r.is_zero()) r.sign = 0;
        return r;
    }
    int c = compare(x, y);
    if (c == 0) return vint();
    if (c > 0) return make(a.sign, sub(x, y));
    return make(bs, sub(y, x));
}

vint vint::operator+(const vint& o) const { return signed_add(*this, o, false); }
vint vint::operator-(const vint& o) const { return signed_add(*this, o, true); }
vint& vint::operator-=(const vint& o) {
    *this = signed_add(*this, o, true);
    return *this;
}

vint vint::operator*(const vint& o) const {
    return make(byte(sign ^ o.sign), mul(to_limbs(magnitude), to_limbs(o.magnitude)));
}

// Divides the magnitudes, so the quotient is cut towards zero: -7 / 2 is -3.
vint vint::operator/(const vint& o) const {
    limbs q, r;
    divmod(to_limbs(magnitude), to_limbs(o.magnitude), q, r);
    return make(byte(sign ^ o.sign), q);
}

// Works on magnitudes too: -7 % 3 gives -1, not the residue 2.
vint vint::operator%(const vint& o) const {
    limbs q, r;
    divmod(to_limbs(magnitude), to_limbs(o.magnitude), q, r);
    return make(byte(sign ^ o.sign), r);
}

vint vint::operator/(int divisor) const {
    // Halving is a one-bit shift, which spares mod_inverse_even a long division at each step.
    if (divisor == 2) return make(sign, shift(to_limbs(magnitude), -1));
    return *this / vint(divisor);
}

vint vint::operator<<(int bits) const {
    // A negative count returns the value unchanged; it does not shift the other way.
    if (bits <= 0) return *this;
    return make(sign, shift(to_limbs(magnitude), bits));
}

vint vint::operator>>(int bits) const {
    if (bits <= 0) return *this;
    return make(sign, shift(to_limbs(magnitude), -bits));
}

vint vint::negate() const {
    vint r = *this;
    r.sign ^= 1;
    return r;
}

vint vint::abs() const {
    vint r = *this;
    r.sign = 0;
    return r;
}

// --- modular arithmetic -----------------------------------------------------

vint mod_exp(const vint& base, const vint& exponent, const vint& modulus) {
    if (exponent.is_zero()) return vint::one;
    if (modulus.is_zero()) return vint();
    limbs m = to_limbs(modulus.magnitude);
    // Everything is 0 modulo 1. Leaving here also keeps radix_powers' start value below its
    // modulus, which fails for 1.
    if (m.size() == 1 && m[0] == 1) return vint();
    limbs b = to_limbs(base.magnitude), e = to_limbs(exponent.magnitude);
    // Both routes see the magnitude of the base, and the sign is applied afterwards: for (-2)^3
    // mod 7 they give 1, which becomes 7 - 1 = 6.
    limbs r = (m[0] & 1) ? mod_exp_odd(b, e, m) : mod_exp_barrett(b, e, m);
    // A negative base to an odd power: the residue of the negative result.
    if (base.sign && (e[0] & 1) && !r.empty()) r = sub(m, r);
    return make(0, r);
}

namespace {

typedef std::vector<uint64_t> words;

bool words_zero(const words& a) {
    for (uint64_t w : a)
        if (w) return false;
    return true;
}

// Both arrays must have the same number of words.
bool words_geq(const words& a, const words& b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

// a -= b; returns the borrow.
uint64_t words_sub(words& a, const words& b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        u128 d = u128(a[i]) - b[i] - borrow;
        a[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    return borrow;
}

// a += b; returns the carry.
uint64_t words_add(words& a, const words& b) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); i++) {
        u128 s = u128(a[i]) + b[i] + carry;
        a[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return carry;
}


// x / 2^t mod m for odd m, 0 <= x < m, 1 <= t <= 63: the multiple of m that
// clears the t low bits is added (minv = -m^-1 mod 2^64), then the sum is
// shifted right by t.
void divide_pow2_mod(words& x, const words& m, uint64_t minv, int t) {
    uint64_t mask = (uint64_t(1) << t) - 1;
    // With x = 6, m = 7 and t = 2, minv ends in the bits 01, so q = 2, the sum is 6 + 14 = 20 and
    // the result is 20 / 4 = 5.
    uint64_t q = (x[0] * minv) & mask;
    uint64_t carry = 0;
    for (size_t i = 0; i < x.size(); i++) {
        u128 s = u128(q) * m[i] + x[i] + carry;
        x[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    // The sum has one word more (carry); after the shift it is below 2m.
    for (size_t i = 0; i < x.size(); i++)
        x[i] = x[i] >> t | (i + 1 < x.size() ? x[i + 1] << (64 - t) : carry << (64 - t));
    uint64_t top = carry >> t;
    if (top || words_geq(x, m)) words_sub(x, m);
}

// a >>= t, 1 <= t <= 63.
void words_shift_right(words& a, int t) {
    for (size_t i = 0; i < a.size(); i++) a[i] = a[i] >> t | (i + 1 < a.size() ? a[i + 1] << (64 - t) : 0);
}

// The power of two in a non-zero a, at most 63.
int low_zero_bits(const words& a) { return a[0] ? std::min(__builtin_ctzll(a[0]), 63) : 63; }

// x - y mod m, both in [0, m).
void sub_mod(words& x, const words& y, const words& m) {
    // A borrow means that x wrapped around, and adding m wraps it back: 1 - 5 mod 7 gives 3.
    if (words_sub(x, y)) words_add(x, m);
}

}  // namespace

// Binary inversion for an odd modulus with the coefficients kept in
// [0, m): x1 a = u and y1 a = v (mod m) throughout.
static vint mod_inverse_odd(const vint& a, const vint& m) {
    limbs ml = to_limbs(m.magnitude);
    limbs al = limbs_mod(to_limbs(a.magnitude), ml);
    // A multiple of m has no inverse, and returning here also keeps v from starting at zero, on
    // which the loop that halves v would never end.
    if (al.empty() || (ml.size() == 1 && ml[0] == 1)) return vint();
    size_t k = (ml.size() + 1) / 2;
    words mw = to_words(ml, k), u = mw, v = to_words(al, k), x1(k, 0), y1(k, 0);
    y1[0] = 1;
    uint64_t inv = 1;   // Newton iteration: m^-1 mod 2^64
    for (int i = 0; i < 6; i++) inv *= 2 - mw[0] * inv;
    uint64_t minv = 0 - inv;
    // For a = 3 and m = 7, u = 7 and v = 3 lead to u = 4 with x1 = 6, then u = 1 with x1 = 5, then
    // v = 2 with y1 = 3, then v = 1 with y1 = 5. The next subtraction makes u zero, and 3 * 5 = 15
    // is 1 mod 7.
    while (!words_zero(u)) {
        while ((u[0] & 1) == 0) {
            // At most 63 bits go at a time, the limit of both shift helpers; longer runs of zeros
            // take further turns.
            int t = low_zero_bits(u);
            words_shift_right(u, t);
            divide_pow2_mod(x1, mw, minv, t);
        }
        while ((v[0] & 1) == 0) {
            int t = low_zero_bits(v);
            words_shift_right(v, t);
            divide_pow2_mod(y1, mw, minv, t);
        }
        // Both are odd here, so the difference is even and the next turn can halve it. Equal
        // values make u zero and end the loop.
        if (words_geq(u, v)) {
            words_sub(u, v);
            sub_mod(x1, y1, mw);
        } else {
            words_sub(v, u);
            sub_mod(y1, x1, mw);
        }
    }
    words one(k, 0);
    one[0] = 1;
    // v now holds the greatest common divisor, and an inverse exists only if that is 1.
    if (v != one) return vint();
    // The inverse of -a is the negated inverse of a, so the sign carries over.
    return make(a.sign, from_words(y1));
}

static vint mod_inverse_even(const vint& a, const vint& m) {
    vint x = a.abs(), y = m;
    if (x.is_even() && y.is_even()) return vint();
    // Throughout, x1 x + x2 y = u and y1 x + y2 y = v. Divide_pow2_mod needs an odd modulus, so
    // here both coefficients are kept.
    vint u = x, v = y, x1 = 1, x2 = 0, y1 = 0, y2 = 1;
    do {
        while (u.is_even() && !u.is_zero()) {
            u = u / 2;
            // Adding y to one coefficient and taking x from the other leaves the sum as it is and
            // makes both even, so the halving is exact.
            if (x1.is_odd() || x2.is_odd()) {
                x1 = x1 + y;
                x2 -= x;
            }
            x1 = x1 / 2;
            x2 = x2 / 2;
        }
        while (v.is_even() && !v.is_zero()) {
            v = v / 2;
            if (y1.is_odd() || y2.is_odd()) {
                y1 = y1 + y;
                y2 -= x;
            }
            y1 = y1 / 2;
            y2 = y2 / 2;
        }
        if (u >= v) {
            u -= v;
            x1 -= y1;
            x2 -= y2;
        } else {
            v -= u;
            y1 -= x1;
            y2 -= x2;
        }
    } while (!u.is_zero());
    // Modulo y the equation for v reads y1 x = 1. For x = 3 and y = 4 the loop ends with y1 = 3,
    // and 9 is 1 mod 4.
    return v == 1 ? y1 : vint();
}

vint mod_inverse(const vint& a, const vint& modulus) {
    // Zero is the answer for "no inverse", so callers can test for it.
    if (modulus.sign || modulus.is_zero() || a.is_zero()) return vint();
    return modulus.is_odd() ? mod_inverse_odd(a, modulus) : mod_inverse_even(a, modulus);
}
