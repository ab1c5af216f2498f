// The scrambled form in which the build stores each file inside the
// program (tools/embed_files writes it, registration restores it in place).
//
// A byte is stored as ((plain + add(pos)) ^ mask(pos)) modulo 256, where
// pos is its position in the file counted from 0. add and mask repeat every
// 64 positions and mask also changes with pos / 64, so equal runs of plain
// bytes never give equal runs of stored bytes. There is no header, length
// or checksum: the registry knows each file's size from the build.
//
// Header only and without dependencies: the build tool includes it too.
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stored_form {

inline uint8_t add_at(size_t pos) { return (uint8_t)((pos & 63) * 151u + 89u); }
inline uint8_t mask_at(size_t pos) { return (uint8_t)(((pos & 63) * 97u + 13u) ^ 0x5Cu ^ (uint8_t)(pos >> 6)); }

inline uint8_t scramble_byte(uint8_t plain, size_t pos) { return (uint8_t)((uint8_t)(plain + add_at(pos)) ^ mask_at(pos)); }
inline uint8_t restore_byte(uint8_t stored, size_t pos) { return (uint8_t)((uint8_t)(stored ^ mask_at(pos)) - add_at(pos)); }

inline void scramble(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) data[i] = scramble_byte(data[i], i);
}

// restore_byte over the whole buffer, eight bytes at a time: within one
// aligned group of eight positions the 64-position tables give one word
// each and pos / 64 is the same for all eight.
inline void restore(uint8_t* data, size_t size) {
    uint64_t add_words[8], mask_words[8];
    for (size_t w = 0; w < 8; w++) {
        uint8_t a[8], m[8];
        for (size_t k = 0; k < 8; k++) {
            a[k] = add_at(w * 8 + k);
            m[k] = mask_at(w * 8 + k);   // the pos / 64 part is 0 here
        }
        memcpy(&add_words[w], a, 8);
        memcpy(&mask_words[w], m, 8);
    }
    const uint64_t high = 0x8080808080808080ull, low = 0x7f7f7f7f7f7f7f7full, ones = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t v;
        memcpy(&v, data + i, 8);
        uint64_t y = add_words[(i >> 3) & 7];
        v ^= mask_words[(i >> 3) & 7] ^ (ones * (uint8_t)(i >> 6));
        // Bytewise v - y without borrows crossing byte borders.
        v = ((v | high) - (y & low)) ^ ((v ^ ~y) & high);
        memcpy(data + i, &v, 8);
    }
    for (; i < size; i++) data[i] = restore_byte(data[i], i);
}

}  // namespace stored_form
