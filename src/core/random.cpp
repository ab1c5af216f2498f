#include "core/random.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

// Falls back to /dev/urandom only on kernels without getrandom. Without any
// kernel source the process stops: keys and nonces from a guessable
// generator would be worse than no service.
static void fill_from_urandom(byte* p, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (n > 0) {
            ssize_t r = read(fd, p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            p += r;
            n -= (size_t)r;
        }
        close(fd);
    }
    if (n > 0) {
        fputs("random: no kernel random source\n", stderr);
        abort();
    }
}

// Straight from the kernel, one call per request.
static void fill_from_kernel(byte* p, size_t left) {
    while (left > 0) {
        ssize_t r = getrandom(p, left, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            fill_from_urandom(p, left);
            return;
        }
        p += r;
        left -= (size_t)r;
    }
}

// Tags, branches, nonces and Call-IDs take a few bytes each, many times a
// second; a system call for each would cost more than the rest of building
// them. Each thread keeps a block of kernel output and hands it out a few
// bytes at a time, wiping what it hands out, and refills it from the kernel
// when it runs dry. The bytes are the kernel's own, so they are exactly as
// unpredictable as one call per value.
//
// A forked child starts with a copy of its parent's block and would hand out
// the very bytes the parent hands out next. Every fork bumps a generation
// (pthread_atfork, in the child) and a block filled under an older
// generation is thrown away, so parent and child never share a byte.
namespace {

constexpr size_t block_size = 4096;
// Requests of this size or more go to the kernel directly (keys, bulk
// fills); the block is for the many small ones.
constexpr size_t direct_size = 256;

std::atomic<unsigned> fork_generation{1};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct fork_hook {
    fork_hook() { pthread_atfork(nullptr, nullptr, after_fork_in_child); }
};
fork_hook install_fork_hook;

struct random_block {
    byte bytes[block_size];
    size_t used = block_size;   // nothing left until the first fill
    unsigned generation = 0;
    ~random_block() { explicit_bzero(bytes, sizeof bytes); }
};

void take_buffered(byte* p, size_t n) {
    static thread_local random_block block;
    while (n > 0) {
        unsigned gen = fork_generation.load(std::memory_order_relaxed);
        if (block.generation != gen) {
            // A block left over from before a fork, or the first use.
            explicit_bzero(block.bytes, sizeof block.bytes);
            block.used = block_size;
            block.generation = gen;
        }
        if (block.used == block_size) {
            fill_from_kernel(block.bytes, block_size);
            block.used = 0;
        }
        size_t k = block_size - block.used;
        if (k > n) k = n;
        memcpy(p, block.bytes + block.used, k);
        explicit_bzero(block.bytes + block.used, k);
        block.used += k;
        p += k;
        n -= k;
    }
}

}  // namespace

void random_fill(void* area, int n) {
    if (n < 1 || area == nullptr) return;
    if ((size_t)n >= direct_size) fill_from_kernel((byte*)area, (size_t)n);
    else take_buffered((byte*)area, (size_t)n);
}

int random_number() {
    unsigned v;
    random_fill(&v, sizeof v);
    return (int)(v % ((unsigned)RAND_MAX + 1u));
}

str random_bytes(int n) {
    if (n < 1) return str();
    str r(nullptr, n);
    random_fill(r.writable_data(), n);
    return r;
}

str random_string(int n) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n < 1) return str();
    str r(nullptr, n);
    char* out = r.writable_data();
    byte pool[64];
    int have = 0, used = 0;
    for (int i = 0; i < n;) {
        if (used == have) {
            random_fill(pool, sizeof pool);
            have = (int)sizeof pool;
            used = 0;
        }
        byte b = pool[used++];
        // 252 is the largest multiple of 36 below 256: rejecting the rest
        // keeps every character equally likely.
        if (b >= 252) continue;
        out[i++] = alphabet[b % 36];
    }
    return r;
}

str random_hex(int n) {
    static const char digits[] = "0123456789abcdef";
    if (n < 1) return str();
    int nb = (n + 1) / 2;
    byte buf[64];
    str r(nullptr, n);
    char* out = r.writable_data();
    int i = 0;
    while (i < n) {
        int chunk = nb > (int)sizeof buf ? (int)sizeof buf : nb;
        random_fill(buf, chunk);
        nb -= chunk;
        for (int k = 0; k < chunk && i < n; k++) {
            out[i++] = digits[buf[k] >> 4];
            if (i < n) out[i++] = digits[buf[k] & 15];
        }
    }
    return r;
}
