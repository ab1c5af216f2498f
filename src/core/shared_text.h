// Shared copies of the short texts that many long-lived records repeat (a
// domain, a user agent, the local socket, "1", "true"), and an allocator
// for arrays that live long and should not be rounded up to a pool class.
//
// Threads: shared_text may be called from any thread; its cache has a lock
// of its own (a leaf: nothing else is taken while it is held but the ring
// lock of the text being copied). The str it returns is an ordinary copy
// (str.h says what copies allow across threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/str.h"

// A text with the same bytes, sharing the buffer of an equal text handed
// out before when one is still in the cache, else in a buffer of its own
// (never a slice of the caller's buffer, so a piece of a received message
// does not keep the message alive). The cache is small and bounded: a text
// pushed out of it lives on in every str that shares it. Texts longer than
// shared_text_max_length or empty come back as they are.
str shared_text(const str& text);
const int shared_text_max_length = 64;
// Slots of the cache (a power of two), for tests.
const int shared_text_slots = 4096;

// Arrays taken straight from the C library in exactly the bytes asked for:
// the pool's classes are powers of two, so a 608-byte array would take a
// 940-byte block for as long as it lives. The bytes are counted in the
// pool's counters (allocated_memory, freed_memory) like a large buffer.
void* exact_allocate(size_t bytes);
void exact_free(void* p, size_t bytes);

template <typename T> struct exact_allocator {
    typedef T value_type;
    exact_allocator() noexcept = default;
    template <typename U> exact_allocator(const exact_allocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(exact_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { exact_free(p, n * sizeof(T)); }
    template <typename U> bool operator==(const exact_allocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!=(const exact_allocator<U>&) const noexcept { return false; }
};
