// libcrypto's RSA calls, loaded at run time so that the benchmarks need no
// development package: the peer the RSA and TLS figures are measured
// against. load() is false when no libcrypto is installed; the benchmarks
// then print only our own figures.
#pragma once

#include <dlfcn.h>

struct libcrypto_rsa {
    typedef void* (*d2i_fn)(void**, const unsigned char**, long);
    typedef int (*private_fn)(int, const unsigned char*, unsigned char*, void*, int);
    d2i_fn d2i = nullptr;             // d2i_RSAPrivateKey
    private_fn decrypt = nullptr;     // RSA_private_decrypt
    private_fn encrypt = nullptr;     // RSA_private_encrypt (a raw signature)

    bool load() {
        const char* names[] = {"libcrypto.so.3", "libcrypto.so", "libcrypto.so.1.1"};
        for (const char* n : names) {
            void* h = dlopen(n, RTLD_NOW | RTLD_LOCAL);
            if (!h) continue;
            d2i = (d2i_fn)dlsym(h, "d2i_RSAPrivateKey");
            decrypt = (private_fn)dlsym(h, "RSA_private_decrypt");
            encrypt = (private_fn)dlsym(h, "RSA_private_encrypt");
            if (d2i && decrypt && encrypt) return true;
        }
        d2i = nullptr;
        decrypt = encrypt = nullptr;
        return false;
    }
};
