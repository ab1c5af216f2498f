// vint: the arbitrary-precision signed integer under RSA.
//
// A sign byte and a magnitude held in a str as 32-bit limbs, least
// significant limb first and each limb least significant byte first (so the
// magnitude is the absolute value in little-endian bytes, a multiple of 4
// long). The magnitude is always normalised: no zero top limb, zero is empty.
// Values enter and leave as unsigned big-endian byte strings and small ints.
//
// The sign of zero: sums and differences that are zero are non-negative; a
// product, quotient or remainder keeps the exclusive or of its operands'
// signs even when it is zero. is_zero and comparison with the int 0 look at
// the magnitude only; == between two vints compares the sign as well.
//
// Threads: plain values (copies share the str buffer); vint::zero and
// vint::one are read-only after static initialisation. Any thread computes.
#pragma once

#include <cstdint>

#include "core/str.h"

class vint {
public:
    byte sign = 0;   // 1 negative, 0 non-negative
    str magnitude;   // 32-bit limbs, little-endian, normalised

    vint() {}
    vint(int value);
    // The non-negative value of unsigned big-endian bytes.
    explicit vint(const str& bytes);

    // The absolute value big-endian; leading zero bytes removed while the
    // result is longer than min_length (never padded beyond the limbs).
    str to_bytes(int min_length) const;

    int size() const { return magnitude.length() / 4; }
    int bit_length() const;
    bool is_zero() const { return magnitude.empty(); }
    bool is_even() const { return (magnitude.at(0) & 1) == 0; }
    bool is_odd() const { return !is_even(); }

    bool operator>(const vint& o) const;
    bool operator<(const vint& o) const { return o > *this; }
    bool operator>=(const vint& o) const { return !(*this < o); }
    bool operator<=(const vint& o) const { return o >= *this; }
    bool operator==(const vint& o) const { return sign == o.sign && magnitude == o.magnitude; }
    bool operator!=(const vint& o) const { return !(*this == o); }
    bool operator==(int v) const;
    bool operator!=(int v) const { return !(*this == v); }

    vint operator+(const vint& o) const;
    vint operator-(const vint& o) const;
    vint& operator-=(const vint& o);
    vint operator*(const vint& o) const;
    // Quotient and remainder of the magnitudes (truncating); both take the
    // exclusive or of the signs. A zero divisor gives 0.
    vint operator/(const vint& o) const;
    vint operator%(const vint& o) const;
    vint operator/(int divisor) const;
    vint operator<<(int bits) const;
    vint operator>>(int bits) const;

    vint negate() const;
    vint abs() const;

    static const vint zero;
    static const vint one;
};

// base ^ exponent mod modulus, the non-negative residue. An exponent of 0
// gives 1 whatever the modulus; a zero modulus gives 0. The sign of the
// exponent is ignored. Odd moduli use Montgomery multiplication on 64-bit
// limbs with a fixed window, even ones Barrett reduction.
vint mod_exp(const vint& base, const vint& exponent, const vint& modulus);
// The inverse of a modulo modulus, 0 when there is none (also for a zero or
// negative modulus and a zero a). For an odd modulus the result is reduced
// into [0, modulus) and takes the sign of a; for an even modulus it is the
// extended algorithm's coefficient as it stands.
vint mod_inverse(const vint& a, const vint& modulus);

// Magnitude-level functions on normalised limb strings, without sign.
bool mag_greater(const str& a, const str& b);
str mag_add(const str& a, const str& b);
str mag_sub(const str& a, const str& b);   // a >= b
str mag_mul(const str& a, const str& b);
void mag_divmod(const str& a, const str& b, str& quotient, str& remainder);
str mag_shift(const str& a, int bits);     // positive: left, negative: right
str normalize(const str& a);
// x mod modulus for 0 <= x < 2^(64k), k the modulus limbs, mu =
// floor(2^(64k) / modulus).
str barrett_reduce(const str& x, const str& modulus, const str& mu);
