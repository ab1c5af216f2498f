#include "security/rsa.h"

#include "core/random.h"

rsa_key& rsa_key::operator=(const rsa_key& o) {
    if (this == &o) return *this;
    e = o.e;
    d = o.d;
    n = o.n;
    p = o.p;
    q = o.q;
    dq = o.dq;
    dp = o.dp;
    cp = o.cp;
    cq = o.cq;
    blind_in = blind_out = vint();
    blinding_off = o.blinding_off;
    return *this;
}

void rsa_key::set_exponent_modulus(const str& e_bytes, const str& n_bytes) {
    e = vint(e_bytes);
    n = vint(n_bytes);
    blind_in = blind_out = vint();
    blinding_off = false;
}

void rsa_key::set_private_key(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                              const str& q_bytes) {
    d = vint(d_bytes);
    e = vint(e_bytes);
    n = vint(n_bytes);
    p = vint(p_bytes);
    q = vint(q_bytes);
    blind_in = blind_out = vint();
    blinding_off = false;
    if (p.is_zero()) return;
    dp = d % (p - vint::one);
    dq = d % (q - vint::one);
    cp = (mod_inverse(q, p) * q) % n;
    cq = (mod_inverse(p, q) * p) % n;
}

str rsa_key::encrypt(const str& data) const { return mod_exp(vint(data), e, n).to_bytes(data.length()); }

vint rsa_key::private_operation(const vint& x) const {
    if (!dp.is_zero() && !dq.is_zero()) {
        vint mp = mod_exp(x, dp, p);
        vint mq = mod_exp(x, dq, q);
        return (mp * cp + mq * cq) % n;
    }
    return mod_exp(x, d, n);
}

// A fresh pair r^e, r^-1 mod n with r random and prime to n.
bool rsa_key::make_blinding() {
    for (int attempt = 0; attempt < 8; attempt++) {
        vint r = vint(random_bytes(n.to_bytes(0).length())) % n;
        if (r <= vint::one) continue;
        vint inverse = mod_inverse(r, n);
        if (inverse.is_zero()) continue;
        blind_in = mod_exp(r, e, n);
        blind_out = inverse;
        return true;
    }
    return false;
}

str rsa_key::decrypt(const str& data) {
    vint x(data);
    bool blind = !blinding_off && !e.is_zero() && n.is_odd() && n > vint::one;
    if (blind && blind_in.is_zero() && !make_blinding()) blind = false;
    if (blind) {
        vint y = (private_operation((x * blind_in) % n) * blind_out) % n;
        blind_in = (blind_in * blind_in) % n;
        blind_out = (blind_out * blind_out) % n;
        // The public operation must give the input back; when it does not,
        // the key's parts disagree (or the computation faulted) and the
        // plain operation answers from here on.
        if (mod_exp(y, e, n) == x % n) return y.to_bytes(0);
        blinding_off = true;
    }
    return private_operation(x).to_bytes(0);
}

str rsa_apply(const str& exponent, const str& modulus, const str& data) {
    return mod_exp(vint(data), vint(exponent), vint(modulus)).to_bytes(0);
}
