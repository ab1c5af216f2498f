// RSA over vint: the raw operation on integers given as unsigned big-endian
// byte strings. No padding is added or removed here; the PKCS#1 blocks are
// the callers' business (TLS key exchange, certificate signatures).
//
// The private operation uses the Chinese remainder theorem with two
// precomputed coefficients, and is blinded: the input is multiplied by
// r^e before and the result by r^-1 after, r random from the kernel; the
// pair is squared after every use, so its cost stays two multiplications.
// The result is checked against the public exponent before it is returned,
// so a fault in the CRT computation never leaves the key record.
//
// Threads: a key record belongs to one owner (one TLS connection) and is
// used by one thread at a time; decrypt changes its blinding pair.
#pragma once

#include "core/str.h"
#include "security/vint.h"

class rsa_key {
public:
    vint e, d, n, p, q, dq, dp, cp, cq;

    rsa_key() {}
    // Copies take the nine values, not the blinding pair: each copy makes
    // its own, so two owners never blind with the same numbers.
    rsa_key(const rsa_key& o) { *this = o; }
    rsa_key& operator=(const rsa_key& o);

    // Sets e and n; the other fields are not touched.
    void set_exponent_modulus(const str& e_bytes, const str& n_bytes);
    // Sets d, e, n, p, q; when p is not zero also dp, dq, cp, cq.
    void set_private_key(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                         const str& q_bytes);
    // data^e mod n, at least as long as data where the value's limbs reach.
    str encrypt(const str& data) const;
    // data^d mod n in the shortest big-endian form.
    str decrypt(const str& data);

private:
    vint blind_in, blind_out;   // r^e and r^-1 mod n; empty until first use
    bool blinding_off = false;  // the key failed the check: plain operation
    vint private_operation(const vint& x) const;
    bool make_blinding();
};

// data^exponent mod modulus, shortest big-endian form.
str rsa_apply(const str& exponent, const str& modulus, const str& data);
