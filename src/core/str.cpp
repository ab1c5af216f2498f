// The str type, its buffer pool, and the global operator new/delete.
//
// A buffer is a 48-byte header (five machine words, padded so the payload is
// 16-byte aligned on 64-bit hosts) followed by the payload. The memory
// counters account each header as 20 bytes, the size the statistics pages and
// dumps have always shown, whatever the real header size is.
//
// Locks. Two kinds, neither of them process-wide on the common paths:
// - ring locks: a fixed table of locks, one chosen by the buffer's address,
//   guards the ring of str objects that share that buffer (links, owner).
//   Copying a str and dropping a shared one take the lock of that one buffer
//   only, so threads working on different buffers do not meet.
// - the pool lock: the shared free lists, the all-lists and the counters.
//   Each thread keeps a small cache of free blocks per size class, filled
//   from and emptied into the shared lists in batches, so taking and
//   releasing a block usually takes no lock at all.
// Both kinds spin for a moment, then sleep on a futex: a holder that was
// preempted costs its waiters a sleep, not a stream of sched_yield calls.
// Order: a ring lock, then the pool lock; never two ring locks except in
// str_lock, which takes all of them in table order.
//
// Memory goes back: the shared free list of each class holds at most
// SHARED_BYTES_PER_CLASS; blocks beyond it go back to the C library, and
// after every RELEASE_TRIM_BYTES given back malloc_trim hands the freed
// pages to the kernel (a flood's worth of small blocks scattered through the
// heap would otherwise keep whole pages resident).
#include "core/str.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/memory_give_back.h"
#include "core/mutex.h"

static_assert(sizeof(str_buffer) == 32, "header keeps the payload 16-byte aligned");

namespace {

constexpr size_t HEADER_COUNTED = 20;  // header size as the counters count it
constexpr int CLASS_COUNT = 20;
constexpr size_t LARGE_ROUND = 32768;
constexpr size_t FLAG_EXPOSED = 1;
// A free block (in a thread's cache, a shared list or just carved): its
// owner word is the free-list link. Set before the link is written, cleared
// after the owner is (the dump walk reads both).
constexpr uint32_t FLAG_FREE = 2;
[[maybe_unused]] constexpr size_t FLAG_NEW = 5;   // blocks of operator new (not with the system allocator)

// Free blocks a class keeps in the shared list before the rest go back to
// the C library: with 20 classes at most 20 MB stay idle after a flood.
constexpr size_t SHARED_BYTES_PER_CLASS = size_t(1) << 20;
// A thread's cache holds up to this many bytes per class (and at most
// CACHE_MAX_BLOCKS); classes whose blocks are larger are not cached.
constexpr size_t CACHE_BYTES_PER_CLASS = size_t(64) << 10;
constexpr int CACHE_MAX_BLOCKS = 64;
// Bytes given back to the C library between two malloc_trim calls.
[[maybe_unused]] constexpr uint64_t RELEASE_TRIM_BYTES = uint64_t(16) << 20;

// ---------------------------------------------------------------------------
// A lock that spins briefly, then sleeps on a futex. The unlocker wakes a
// sleeper only when one has announced itself, so after a burst of contention
// the uncontended unlock makes no system call. Constant-initialised, so it
// works before any constructor runs (operator new is called that early).

class sleep_lock {
public:
    constexpr sleep_lock() : state(0), sleepers(0) {}
    void lock() {
        int c = 0;
        if (state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
        for (int i = 0; i < 100; i++) {
            __builtin_ia32_pause();
            c = 0;
            if (state.load(std::memory_order_relaxed) == 0 &&
                state.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // Announced before the last try, so an unlock that comes after
        // that try sees the sleeper (both sides sequentially consistent).
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            c = 0;
            if (state.compare_exchange_strong(c, 1, std::memory_order_seq_cst, std::memory_order_seq_cst)) break;
            // Returns at once when the word is no longer 1.
            syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
        }
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
    void unlock() {
        state.store(0, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0)
            syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

private:
    std::atomic<int> state;     // 0 free, 1 held
    std::atomic<int> sleepers;  // threads that may be waiting on the futex
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "futex word");

struct size_class {
    size_t capacity;
    size_t stride;       // bytes of one block as the C library hands it out
    int per_chunk;       // blocks carved at once when the class runs dry
    int cache_limit;     // blocks a thread's cache may hold (0: not cached)
    int shared_limit;    // free blocks the shared list may hold
    str_buffer* free_head;
    int free_count;
    str_buffer* all_head;
    int carved;          // blocks the pool holds now: in use, shared or cached
};

constexpr int per_chunk_of(int k) { return k < 6 ? (64 >> k) : 1; }

struct pool_state {
    size_class classes[CLASS_COUNT];
    constexpr pool_state() : classes{} {
        for (int k = 0; k < CLASS_COUNT; k++) {
            size_class& c = classes[k];
            c.capacity = (size_t(1) << (k + 7)) - 84;
            c.stride = c.capacity + sizeof(str_buffer);
            c.per_chunk = per_chunk_of(k);
            size_t cached = CACHE_BYTES_PER_CLASS / c.stride;
            c.cache_limit = cached > size_t(CACHE_MAX_BLOCKS) ? CACHE_MAX_BLOCKS : int(cached);
            c.shared_limit = int(SHARED_BYTES_PER_CLASS / c.stride);
            c.free_head = nullptr;
            c.free_count = 0;
            c.all_head = nullptr;
            c.carved = 0;
        }
    }
};

constinit pool_state pool;
constinit sleep_lock pool_mutex;

struct pool_guard {
    pool_guard() { pool_mutex.lock(); }
    ~pool_guard() { pool_mutex.unlock(); }
};

// Ring locks, each on its own cache line.
constexpr int RING_LOCKS = 128;
struct alignas(64) ring_lock_slot {
    sleep_lock l;
};
constinit ring_lock_slot ring_locks[RING_LOCKS];

inline sleep_lock& ring_lock_of(const str_buffer* b) {
    uintptr_t a = reinterpret_cast<uintptr_t>(b);
    return ring_locks[((a >> 6) ^ (a >> 13) ^ (a >> 20)) & (RING_LOCKS - 1)].l;
}

// malloc_trim is asked for only with no ring lock held (it walks the whole
// heap): a release under a ring lock leaves it to the guard's unlock. Once
// the give-back thread runs it goes there: the releasing thread may hold
// srv_run_mutex, and a trim after a flood takes 100-300 ms. The pool never
// starts that thread itself (a thread made inside an allocation).
thread_local int ring_locks_held = 0;
[[maybe_unused]] std::atomic<uint64_t> released_since_trim{0};
std::atomic<bool> trim_due{false};

// Set when surplus blocks wait for the give-back thread to free them.
std::atomic<bool> release_due{false};

[[gnu::noinline]] void trim_now() {
    if (release_due.load(std::memory_order_relaxed) && release_due.exchange(false, std::memory_order_relaxed))
        ask_memory_release();
    if (!trim_due.load(std::memory_order_relaxed)) return;
    if (!trim_due.exchange(false, std::memory_order_relaxed)) return;
#ifndef TOLVARD_SYSTEM_ALLOC
    if (__libc_single_threaded || !memory_give_back_running())
        malloc_trim(0);
    else
        ask_memory_give_back();
#endif
}

// Every ring lock's release asks; the two flags are read inline, since the
// call alone cost the call-control worker about 2 % of its instructions.
inline void trim_if_due() {
    if (release_due.load(std::memory_order_relaxed) || trim_due.load(std::memory_order_relaxed)) trim_now();
}

struct ring_guard {
    sleep_lock& l;
    explicit ring_guard(const str_buffer* b) : l(ring_lock_of(b)) {
        l.lock();
        ring_locks_held++;
    }
    ~ring_guard() {
        l.unlock();
        if (--ring_locks_held == 0) trim_if_due();
    }
};

// compress rewrites the buffer pointer and offsets of every member of a ring
// and frees the old block. Reading a str takes no lock, so a member that
// another thread reads (a piece handed to it through a queue, an element of a
// shared container, a str reached by reference) could see its bytes freed
// under it. Nothing the dropping thread can see tells which members other
// threads read, so bytes are moved only while this is the only thread of the
// process: no other thread exists to read them. That covers the start-up
// (configuration and large files cut into cells); once the worker threads run
// pieces keep their buffer until the last of them is dropped.
bool process_is_single_threaded() {
    if (__libc_single_threaded) return true;
    // Threads that have all ended leave the flag cleared for good; the count
    // of live threads is only asked while the process still calls itself
    // single-threaded (tests that joined their threads), never in the
    // running server, and at most every 10 ms while it finds other threads.
    if (!lock_bypass) return false;
    static std::atomic<int64_t> next_count_ns{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    int64_t now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    if (now < next_count_ns.load(std::memory_order_relaxed)) return false;
    next_count_ns.store(now + 10000000, std::memory_order_relaxed);
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    // Field 20 is the thread count; the command name (field 2) ends at the
    // last ')' and may itself hold blanks.
    const char* p = strrchr(buf, ')');
    if (!p) return false;
    int field = 2;
    for (p++; *p && field < 20; p++)
        if (*p == ' ') field++;
    if (field != 20 || strtol(p, nullptr, 10) != 1) return false;
    next_count_ns.store(0, std::memory_order_relaxed);
    return true;
}

const char empty_cstring[1] = {0};
alignas(16) char zero_area[64] = {0};

// Smallest class whose capacity (2^(k+7) - 84) holds n bytes; -1 above
// class 19.
inline int class_of(size_t n) {
    if (n <= 44) return 0;
    if (n > pool.classes[CLASS_COUNT - 1].capacity) return -1;
    size_t need = n + 84;  // a power of two 2^(k+7) at least this large
    int bits = 64 - __builtin_clzll(need - 1);
    return bits - 7;
}

inline void count_add(uint64_t& counter, uint64_t v) { __atomic_fetch_add(&counter, v, __ATOMIC_RELAXED); }

str_buffer* take_large(size_t n, str* owner) {
    size_t cap = (n + LARGE_ROUND - 1) / LARGE_ROUND * LARGE_ROUND;
    auto* b = static_cast<str_buffer*>(std::malloc(sizeof(str_buffer) + cap));
    if (!b) std::abort();  // out of memory: nothing sensible can go on
    count_add(allocated_memory, cap + HEADER_COUNTED);
    count_add(str::allocated_size, cap);
    __atomic_fetch_add(&large_buffer_count, 1, __ATOMIC_RELAXED);
    b->all_next = nullptr;
    b->all_prev = nullptr;
    b->owner = owner;
    b->capacity = uint32_t(cap);
    b->flags = 0;
    return b;
}

void give_large(str_buffer* b) {
    count_add(freed_memory, b->capacity + HEADER_COUNTED);
    __atomic_fetch_sub(&large_buffer_count, 1, __ATOMIC_RELAXED);
    std::free(b);
}

#ifndef TOLVARD_SYSTEM_ALLOC

// ---------------------------------------------------------------------------
// The shared lists. Caller holds the pool lock for each *_nolock function.

void all_list_remove_nolock(size_class& c, str_buffer* b) {
    if (b->all_prev) b->all_prev->all_next = b->all_next;
    else c.all_head = b->all_next;
    if (b->all_next) b->all_next->all_prev = b->all_prev;
    b->all_next = b->all_prev = nullptr;
}

// Puts a chain of free blocks onto the shared list; what exceeds the list's
// bound is unlinked from the pool and returned as a chain for the caller to
// free once the lock is released.
str_buffer* shared_put_nolock(size_class& c, str_buffer* chain) {
    str_buffer* surplus = nullptr;
    while (chain) {
        str_buffer* b = chain;
        chain = b->free_next;
        if (c.free_count < c.shared_limit) {
            b->free_next = c.free_head;
            c.free_head = b;
            c.free_count++;
        } else {
            all_list_remove_nolock(c, b);
            c.carved--;
            count_add(freed_memory, c.capacity + HEADER_COUNTED);
            b->free_next = surplus;
            surplus = b;
        }
    }
    return surplus;
}

// Surplus blocks waiting for the give-back thread, which frees them after
// its trim. free() takes the lock of the arena the block came from, and
// malloc_trim holds that lock while it walks the arena (100-300 ms after a
// flood): the thread ending a flood's records, srv_run_mutex held, waited
// there and the SIP thread waited for srv_run_mutex. Outside a trim the
// blocks are freed at once (handing every surplus over slowed the SIP
// thread's own allocations during a flood).
sleep_lock release_lock;
str_buffer* released_head = nullptr;

void free_chain(str_buffer* chain) {
    while (chain) {
        str_buffer* b = chain;
        chain = b->free_next;
        std::free(b);
    }
}

// Frees blocks the pool no longer keeps (no lock held for the pool).
void release_to_system(str_buffer* chain, size_t stride) {
    if (!chain) return;
    uint64_t bytes = stride;
    str_buffer* last = chain;
    for (; last->free_next; last = last->free_next) bytes += stride;
    if (process_is_single_threaded() || !memory_give_back_running() || !memory_give_back_trimming()) {
        free_chain(chain);
    } else {
        release_lock.lock();
        last->free_next = released_head;
        released_head = chain;
        release_lock.unlock();
        release_due.store(true, std::memory_order_relaxed);
        if (ring_locks_held == 0) trim_if_due();
    }
    uint64_t total = released_since_trim.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (total >= RELEASE_TRIM_BYTES) {
        released_since_trim.store(0, std::memory_order_relaxed);
        trim_due.store(true, std::memory_order_relaxed);
        if (ring_locks_held == 0) trim_if_due();
    }
}

void put_shared(int k, str_buffer* chain) {
    size_class& c = pool.classes[k];
    str_buffer* surplus;
    {
        pool_guard g;
        surplus = shared_put_nolock(c, chain);
    }
    release_to_system(surplus, c.stride);
}

// Takes up to want blocks from the shared list as a chain; when the list is
// empty, carves per_chunk new blocks instead (so one request carves at most
// once, and the counters move by whole chunks).
str_buffer* take_shared(int k, int want) {
    size_class& c = pool.classes[k];
    {
        pool_guard g;
        if (c.free_head) {
            str_buffer* chain = nullptr;
            for (int i = 0; i < want && c.free_head; i++) {
                str_buffer* b = c.free_head;
                c.free_head = b->free_next;
                c.free_count--;
                b->free_next = chain;
                chain = b;
            }
            return chain;
        }
    }
    // Each block is its own allocation so that it can go back on its own.
    str_buffer* chain = nullptr;
    for (int i = 0; i < c.per_chunk; i++) {
        auto* b = static_cast<str_buffer*>(std::malloc(c.stride));
        if (!b) std::abort();
        b->capacity = uint32_t(c.capacity);
        b->flags = FLAG_FREE;
        b->free_next = chain;
        chain = b;
    }
    pool_guard g;
    for (str_buffer* b = chain; b; b = b->free_next) {
        b->all_prev = nullptr;
        b->all_next = c.all_head;
        if (c.all_head) c.all_head->all_prev = b;
        c.all_head = b;
    }
    c.carved += c.per_chunk;
    count_add(allocated_memory, (c.capacity + HEADER_COUNTED) * c.per_chunk);
    count_add(str::allocated_size, c.capacity * c.per_chunk);
    return chain;
}

// ---------------------------------------------------------------------------
// Per-thread caches. A thread's cache is registered on its first use with a
// thread-specific key whose destructor hands the cache to the shared lists
// when the thread ends; from then on (other destructors of the ending thread
// still free memory) the thread uses the shared lists directly.

struct thread_cache {
    str_buffer* head[CLASS_COUNT];
    int count[CLASS_COUNT];
    int state;  // 0: not registered yet, 1: in use, 2: the thread is ending
};

constinit thread_local thread_cache cache{};
pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;

void flush_thread_cache(void*) {
    cache.state = 2;
    for (int k = 0; k < CLASS_COUNT; k++) {
        str_buffer* chain = cache.head[k];
        cache.head[k] = nullptr;
        cache.count[k] = 0;
        if (chain) put_shared(k, chain);
    }
}

void make_cache_key() { pthread_key_create(&cache_key, flush_thread_cache); }

// True when the calling thread's cache may be used.
inline bool cache_ready() {
    if (cache.state == 1) return true;
    if (cache.state == 2) return false;
    pthread_once(&cache_key_once, make_cache_key);
    // Any non-null value makes the key's destructor run at thread exit.
    pthread_setspecific(cache_key, &cache);
    cache.state = 1;
    return true;
}

str_buffer* take_pooled(int k) {
    size_class& c = pool.classes[k];
    bool cached = c.cache_limit > 0 && cache_ready();
    if (cached && cache.head[k]) {
        str_buffer* b = cache.head[k];
        cache.head[k] = b->free_next;
        cache.count[k]--;
        return b;
    }
    int want = cached ? (c.cache_limit + 1) / 2 : 1;
    str_buffer* chain = take_shared(k, want);
    str_buffer* b = chain;
    chain = b->free_next;
    if (chain) {
        if (cached) {
            int n = 0;
            str_buffer* last = chain;
            for (n = 1; last->free_next; last = last->free_next) n++;
            last->free_next = cache.head[k];
            cache.head[k] = chain;
            cache.count[k] += n;
        } else {
            put_shared(k, chain);
        }
    }
    return b;
}

void give_pooled(int k, str_buffer* b) {
    size_class& c = pool.classes[k];
    if (c.cache_limit == 0 || !cache_ready()) {
        b->free_next = nullptr;
        put_shared(k, b);
        return;
    }
    b->free_next = cache.head[k];
    cache.head[k] = b;
    if (++cache.count[k] <= c.cache_limit) return;
    // Full: the older half goes to the shared list in one batch.
    int keep = c.cache_limit / 2;
    str_buffer* last = cache.head[k];
    for (int i = 1; i < keep; i++) last = last->free_next;
    str_buffer* chain = keep > 0 ? last->free_next : cache.head[k];
    if (keep > 0) last->free_next = nullptr;
    else cache.head[k] = nullptr;
    cache.count[k] = keep;
    put_shared(k, chain);
}

void free_released_blocks() {
    release_lock.lock();
    str_buffer* chain = released_head;
    released_head = nullptr;
    release_lock.unlock();
    free_chain(chain);
}

#endif  // !TOLVARD_SYSTEM_ALLOC

str_buffer* take_block(size_t n, str* owner) {
    int k = class_of(n);
    if (k < 0) return take_large(n, owner);
#ifdef TOLVARD_SYSTEM_ALLOC
    size_t cap = pool.classes[k].capacity;
    auto* b = static_cast<str_buffer*>(std::malloc(sizeof(str_buffer) + cap));
    if (!b) std::abort();
    count_add(allocated_memory, cap + HEADER_COUNTED);
    count_add(str::allocated_size, cap);
    b->all_next = nullptr;
    b->all_prev = nullptr;
#else
    str_buffer* b = take_pooled(k);
#endif
    b->capacity = uint32_t(pool.classes[k].capacity);
    // The dump walk reads owners of blocks other threads take: the owner
    // word first, then the free bit goes.
    __atomic_store_n(&b->owner, owner, __ATOMIC_RELAXED);
    __atomic_store_n(&b->flags, 0u, __ATOMIC_RELEASE);
    return b;
}

void give_block(str_buffer* b) {
    int k = class_of(b->capacity);
    if (k < 0 || pool.classes[k].capacity != b->capacity) {
        give_large(b);
        return;
    }
#ifdef TOLVARD_SYSTEM_ALLOC
    count_add(freed_memory, b->capacity + HEADER_COUNTED);
    std::free(b);
#else
    // Free first, then the word becomes the free-list link.
    __atomic_store_n(&b->flags, FLAG_FREE, __ATOMIC_RELEASE);
    __atomic_store_n(&b->owner, nullptr, __ATOMIC_RELAXED);
    give_pooled(k, b);
#endif
}

}  // namespace

void free_released_str_blocks() {
#ifndef TOLVARD_SYSTEM_ALLOC
    free_released_blocks();
#endif
}

uint64_t allocated_memory = 0;
uint64_t freed_memory = 0;
int large_buffer_count = 0;
uint64_t str::allocated_size = 0;

str_buffer* get_cstring_static(int size, str* owner) { return take_block(size < 0 ? 0 : size_t(size), owner); }
void release_cstring(str_buffer* b) {
    if (b) give_block(b);
}
// Every ring lock in table order, then the pool lock: nothing of any ring or
// of the shared lists changes until str_unlock. (A thread's own cache still
// serves that thread's blocks.)
void str_lock() {
    for (int i = 0; i < RING_LOCKS; i++) ring_locks[i].l.lock();
    ring_locks_held++;
    pool_mutex.lock();
}
void str_unlock() {
    pool_mutex.unlock();
    for (int i = RING_LOCKS - 1; i >= 0; i--) ring_locks[i].l.unlock();
    ring_locks_held--;
}

// ---------------------------------------------------------------------------
// Ring handling and copy on write.

struct str_pool {
    static void ring_extent(const str* o, int& members, int& lo, int& hi) {
        members = 0;
        lo = o->start;
        hi = o->end;
        const str* s = o;
        do {
            members++;
            if (s->start < lo) lo = s->start;
            if (s->end > hi) hi = s->end;
            s = s->next;
        } while (s != o && members < 1000000);
    }
    // Moves the bytes that the remaining members of m's ring view into the
    // smallest block that holds them, so small pieces of a large message do
    // not pin the large buffer. Only while the process has one thread: the
    // members' offsets are not even read otherwise, since their own threads
    // may be changing them. Caller holds the ring lock of m's buffer.
    static void compress(str* m) {
        // First: once m's neighbour has left the ring, m may be alone and
        // its own thread may move it without the lock; its fields are read
        // only while no other thread exists.
        if (!process_is_single_threaded()) return;
        str_buffer* b = m->buffer;
        if (!b || (__atomic_load_n(&b->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED)) return;
        int k = class_of(b->capacity);
        bool large = k < 0 || pool.classes[k].capacity != b->capacity;
        if (!large && k == 0) return;
        size_t limit = large ? pool.classes[CLASS_COUNT - 1].capacity : pool.classes[k - 1].capacity;
        int lo = m->start, hi = m->end;
        if (size_t(hi - lo) > limit) return;
        int others = 0;
        for (str* s = m->next; s != m; s = s->next) {
            if (++others >= 17) return;
            if (s->start < lo) lo = s->start;
            if (s->end > hi) hi = s->end;
            if (size_t(hi - lo) > limit) return;
        }
        str_buffer* nb = take_block(size_t(hi - lo), m);
        std::memcpy(nb->payload(), b->payload() + lo, size_t(hi - lo));
        give_block(b);
        str* s = m;
        do {
            s->buffer = nb;
            s->start -= lo;
            s->end -= lo;
            s = s->next;
        } while (s != m);
    }
};

void str::join_nolock(const str& o) {
    str& src = const_cast<str&>(o);
    if (!src.buffer) {
        buffer = nullptr;
        next = prev = this;
        start = end = 0;
        return;
    }
    buffer = src.buffer;
    next = src.next;
    prev = &src;
    src.next->prev = this;
    // src's own thread reads src.next without the lock (the alone-in-ring
    // fast paths); see drop_nolock.
    __atomic_store_n(&src.next, this, __ATOMIC_RELEASE);
    start = src.start;
    end = src.end;
}

void str::drop_nolock() {
    if (!buffer) {
        next = prev = this;
        return;
    }
    if (next == this) {
        give_block(buffer);
    } else {
        str* n = next;
        buffer->owner = n;
        // The neighbour's thread reads its own next without the lock (the
        // alone-in-ring fast paths) and then writes the buffer in place, or
        // moves itself. The release here pairs with its acquire load, so
        // every read this member's thread made of the shared bytes, and the
        // neighbour's prev written just before, happen before those writes.
        next->prev = prev;
        __atomic_store_n(&prev->next, next, __ATOMIC_RELEASE);
        next = prev = this;
        buffer = nullptr;
        str_pool::compress(n);
    }
    buffer = nullptr;
    next = prev = this;
}

void str::writable(int n) {
    if (n < 0) n = 0;
    // A str alone in its ring is the only user of its buffer, and one str is
    // used by one thread at a time, so growing in place needs no lock.
    if (buffer && __atomic_load_n(&next, __ATOMIC_ACQUIRE) == this &&
        size_t(end) + size_t(n) <= buffer->capacity) {
        end += n;
        return;
    }
    if (!buffer) {
        // A new block that nothing else refers to yet.
        if (n > 0) {
            buffer = take_block(size_t(n), this);
            start = 0;
            end = n;
        }
        return;
    }
    // Other members never write these bytes in place, so they are read
    // without the ring lock.
    int len = end - start;
    str_buffer* nb = take_block(size_t(len) + size_t(n), this);
    std::memcpy(nb->payload(), buffer->payload() + start, size_t(len));
    {
        ring_guard g(buffer);
        drop_nolock();
    }
    buffer = nb;
    start = 0;
    end = len + n;
}

void str::init_copy(const void* p, int n) {
    buffer = nullptr;
    next = prev = this;
    start = end = 0;
    if (n < 1) return;
    buffer = take_block(size_t(n), this);
    end = n;
    if (p) std::memcpy(buffer->payload(), p, size_t(n));
}

const byte* str::bytes() const { return buffer ? buffer->payload() : reinterpret_cast<const byte*>(zero_area); }

// ---------------------------------------------------------------------------
// Construction.

str::str(const char* s) { init_copy(s, s ? int(std::strlen(s)) : 0); }
str::str(const void* p, int n) { init_copy(p, n); }
str::str(char c, int n) {
    init_copy(nullptr, n);
    if (buffer) std::memset(buffer->payload(), c, size_t(n));
}
str::str(byte a, byte b) {
    const byte v[2] = {a, b};
    init_copy(v, 2);
}
str::str(byte a, byte b, byte c) {
    const byte v[3] = {a, b, c};
    init_copy(v, 3);
}
str::str(byte a, byte b, byte c, byte d) {
    const byte v[4] = {a, b, c, d};
    init_copy(v, 4);
}

str::str(const str& o) : buffer(nullptr), next(this), prev(this), start(0), end(0) {
    if (!o.buffer) return;
    ring_guard g(o.buffer);
    join_nolock(o);
}

// Takes o's place: its buffer, offsets and position in the ring; o is left
// empty. The caller holds the ring lock of o's buffer unless o is alone in
// its ring (then no other object refers to it).
void str::steal_nolock(str& o) {
    buffer = o.buffer;
    start = o.start;
    end = o.end;
    if (o.next == &o) {
        next = prev = this;
    } else {
        next = o.next;
        prev = o.prev;
        __atomic_store_n(&prev->next, this, __ATOMIC_RELEASE);
        next->prev = this;
    }
    if (buffer->owner == &o) buffer->owner = this;
    o.buffer = nullptr;
    o.next = o.prev = &o;
    o.start = o.end = 0;
}

str::str(str&& o) noexcept : buffer(nullptr), next(this), prev(this), start(0), end(0) {
    if (!o.buffer) return;
    if (__atomic_load_n(&o.next, __ATOMIC_ACQUIRE) == &o) {
        steal_nolock(o);
        return;
    }
    ring_guard g(o.buffer);
    steal_nolock(o);
}

str& str::operator=(str&& o) noexcept {
    if (this == &o) return *this;
    if (buffer == o.buffer) {
        start = o.start;
        end = o.end;
        return *this;
    }
    if (buffer) {
        ring_guard g(buffer);
        drop_nolock();
    }
    if (!o.buffer) {
        start = end = 0;
    } else if (__atomic_load_n(&o.next, __ATOMIC_ACQUIRE) == &o) {
        steal_nolock(o);
    } else {
        ring_guard g(o.buffer);
        steal_nolock(o);
    }
    return *this;
}

str::~str() {
    if (!buffer) return;
    // Taken even when alone: the dump walk (str_lock) reads the owners.
    ring_guard g(buffer);
    drop_nolock();
}

str& str::operator=(const str& o) {
    if (this == &o) return *this;
    if (buffer == o.buffer) {
        start = o.start;
        end = o.end;
        return *this;
    }
    if (buffer) {
        ring_guard g(buffer);
        drop_nolock();
    }
    if (o.buffer) {
        ring_guard g(o.buffer);
        join_nolock(o);
    } else {
        start = end = 0;
    }
    return *this;
}

str& str::operator=(const char* s) {
    str t(s);
    return *this = t;
}

void str::cleanup() {
    if (buffer) {
        ring_guard g(buffer);
        drop_nolock();
    }
    start = end = 0;
}

void str::cleanup_nolock() {
    drop_nolock();
    start = end = 0;
}

void str::compact() {
    if (!buffer) return;
    if (__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED) return;
    int len = end - start;
    if (len == 0) {
        ring_guard g(buffer);
        drop_nolock();
        start = end = 0;
        return;
    }
    int k = class_of(buffer->capacity);
    bool large = k < 0 || pool.classes[k].capacity != buffer->capacity;
    int fits = class_of(size_t(len));
    if (!large && fits >= k) return;
    if (large && fits < 0) return;
    str_buffer* nb = take_block(size_t(len), this);
    std::memcpy(nb->payload(), buffer->payload() + start, size_t(len));
    {
        ring_guard g(buffer);
        drop_nolock();
    }
    buffer = nb;
    start = 0;
    end = len;
}

std::string str::to_string() const { return std::string(reinterpret_cast<const char*>(bytes() + start), size_t(length())); }

std::string_view str::view() const {
    const char* p = data();
    return std::string_view(p, size_t(length()));
}

// ---------------------------------------------------------------------------
// Access and comparison.

unsigned str::at(int i) const {
    if (i < 0 || i >= length()) return 0;
    return bytes()[start + i];
}

bool str::equals(const str& o) const {
    int n = length();
    if (n != o.length()) return false;
    return n == 0 || std::memcmp(bytes() + start, o.bytes() + o.start, size_t(n)) == 0;
}

bool str::operator==(const char* s) const {
    if (!s) return empty();
    size_t n = std::strlen(s);
    return n == size_t(length()) && (n == 0 || std::memcmp(bytes() + start, s, n) == 0);
}

bool str::equals(const char* s) const { return *this == s; }

static inline byte lower_ascii(byte c) { return (c >= 'A' && c <= 'Z') ? byte(c + 32) : c; }
static inline byte upper_ascii(byte c) { return (c >= 'a' && c <= 'z') ? byte(c - 32) : c; }

static bool equal_nocase_bytes(const byte* a, const byte* b, int n) {
    for (int i = 0; i < n; i++)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool str::equals_nocase(const str& o) const {
    int n = length();
    return n == o.length() && equal_nocase_bytes(bytes() + start, o.bytes() + o.start, n);
}

bool str::equals_nocase(const char* s) const {
    if (!s) return empty();
    size_t n = std::strlen(s);
    return n == size_t(length()) && equal_nocase_bytes(bytes() + start, reinterpret_cast<const byte*>(s), int(n));
}

bool str::operator<(const str& o) const {
    int n = length(), m = o.length();
    int k = n < m ? n : m;
    int c = k ? std::memcmp(bytes() + start, o.bytes() + o.start, size_t(k)) : 0;
    if (c != 0) return c < 0;
    return n < m;
}

// ---------------------------------------------------------------------------
// Search and slicing.

static int find_bytes(const byte* h, int hn, const byte* p, int pn) {
    if (hn == 0) return -1;
    if (pn == 0) return 0;
    if (pn > hn) return -1;
    const void* r = memmem(h, size_t(hn), p, size_t(pn));
    return r ? int(static_cast<const byte*>(r) - h) : -1;
}

int str::find(const str& pattern) const {
    return find_bytes(bytes() + start, length(), pattern.bytes() + pattern.start, pattern.length());
}

int str::find(const char* pattern) const {
    if (!pattern) pattern = "";
    return find_bytes(bytes() + start, length(), reinterpret_cast<const byte*>(pattern), int(std::strlen(pattern)));
}

bool str::contains(byte b) const { return length() > 0 && std::memchr(bytes() + start, b, size_t(length())) != nullptr; }

// A view [a, b) of this str's buffer (buffer offsets); empty gives no buffer.
#define STR_VIEW(a, b)              \
    do {                            \
        if ((b) <= (a)) return str(); \
        str r_(*this);              \
        r_.start = (a);             \
        r_.end = (b);               \
        return r_;                  \
    } while (0)

str str::substr(int pos) const {
    if (pos < 0) pos = 0;
    if (pos >= length()) return str();
    STR_VIEW(start + pos, end);
}

str str::substr(int pos, int len) const {
    if (pos < 0) {
        len += pos;
        pos = 0;
    }
    int rest = length() - pos;
    if (rest <= 0) return str();
    if (len < 0 || len > rest) len = rest;
    STR_VIEW(start + pos, start + pos + len);
}

str str::right(int n) const {
    if (n <= 0) return str();
    if (n >= length()) return *this;
    STR_VIEW(end - n, end);
}

// ---------------------------------------------------------------------------
// Words.

namespace {
struct sep_one {
    byte c;
    bool operator()(byte b) const { return b == c; }
};
struct sep_set {
    const byte* s;
    int n;
    bool operator()(byte b) const { return n > 0 && std::memchr(s, b, size_t(n)) != nullptr; }
};

// Position of word n (buffer offset) or -1 when there is none.
template <typename SEP>
int word_position(const byte* b, int p, int e, int n, SEP is_sep) {
    if (p >= e) return -1;
    while (p < e && is_sep(b[p])) p++;
    if (p >= e) return -1;
    for (int i = 0; i < n; i++) {
        p++;
        while (p < e && !is_sep(b[p])) p++;
        if (p >= e) return -1;
        while (p < e && is_sep(b[p])) p++;
        if (p >= e) return -1;
    }
    return p;
}
}  // namespace

str str::word(int n, char sep) const {
    const byte* b = bytes();
    int p = word_position(b, start, end, n, sep_one{byte(sep)});
    if (p < 0) return str();
    int q = p;
    while (q < end && b[q] != byte(sep) && b[q] != '\r' && b[q] != '\n') q++;
    STR_VIEW(p, q);
}

str str::word(int n, const str& set) const {
    const byte* b = bytes();
    sep_set s{set.bytes() + set.start, set.length()};
    int p = word_position(b, start, end, n, s);
    if (p < 0) return str();
    int q = p;
    while (q < end && !s(b[q])) q++;
    STR_VIEW(p, q);
}

str str::rest_from_word(int n, char sep) const {
    int p = word_position(bytes(), start, end, n, sep_one{byte(sep)});
    if (p < 0) return str();
    STR_VIEW(p, end);
}

str str::rest_from_word(int n, const str& set) const {
    int p = word_position(bytes(), start, end, n, sep_set{set.bytes() + set.start, set.length()});
    if (p < 0) return str();
    STR_VIEW(p, end);
}

// ---------------------------------------------------------------------------
// Lines: CR LF, LF CR, a lone CR and a lone LF each end a line; with folding,
// a blank or tab right after CR LF continues the line.

size_t line_start_at(std::string_view v, int n, bool fold) {
    if (n < 1) return 0;
    int state = 0, count = 0;
    for (size_t pos = 0; pos < v.size(); pos++) {
        char c = v[pos];
        bool counted = false;
        switch (state) {
        case 0:
            state = c == '\r' ? 1 : c == '\n' ? 2 : 0;
            break;
        case 1:
            if (c == '\n') state = 3;
            else {
                counted = true;
                state = c == '\r' ? 1 : 0;
            }
            break;
        case 2:
            if (c == '\r') state = 4;
            else {
                counted = true;
                state = c == '\n' ? 2 : 0;
            }
            break;
        case 3:
            if (fold && (c == ' ' || c == '\t')) {
                state = 0;
                break;
            }
            [[fallthrough]];
        default:  // 4, and 3 without folding
            counted = true;
            state = c == '\r' ? 1 : c == '\n' ? 2 : 0;
            break;
        }
        if (counted && ++count == n) return pos;
    }
    return v.size();
}

int str::line_start(int n, bool fold) const {
    if (n < 1) return start;
    // The bytes are read in place; view() would mark the buffer exposed.
    const char* b = reinterpret_cast<const char*>(bytes());
    return start + (int)line_start_at(std::string_view(b ? b + start : b, (size_t)(end - start)), n, fold);
}

int str::line_end(int n, bool fold) const {
    int p = line_start(n + 1, fold);
    const byte* b = bytes();
    while (p > start && (b[p - 1] == '\r' || b[p - 1] == '\n')) p--;
    return p;
}

str str::line(int n) const {
    int s = line_start(n, false);
    if (s >= end) return str();
    str rest;
    {
        str r(*this);
        r.start = s;
        rest = r;
    }
    int e = rest.line_end(0, false);
    STR_VIEW(s, e);
}

str str::get_line() {
    if (empty()) return str();
    int p = line_start(1, false);
    if (p < end) {
        str result = line(0);
        start = p;
        return result;
    }
    const byte* b = bytes();
    int e = end;
    while (e > start && (b[e - 1] == '\r' || b[e - 1] == '\n')) e--;
    str result;
    if (e > start) {
        result = *this;
        result.end = e;
    }
    cleanup();
    return result;
}

// ---------------------------------------------------------------------------
// Trimming and case.

str str::trim_left(char c) const {
    if (empty()) return *this;
    const byte* b = bytes();
    int p = start;
    while (p < end && b[p] == byte(c)) p++;
    STR_VIEW(p, end);
}

str str::trim_right(char c) const {
    if (empty()) return *this;
    const byte* b = bytes();
    int e = end;
    while (e > start && b[e - 1] == byte(c)) e--;
    STR_VIEW(start, e);
}

str str::trim(char c) const { return trim_left(c).trim_right(c); }

str str::trim_left(const str& set) const {
    if (empty() || set.empty()) return *this;
    sep_set s{set.bytes() + set.start, set.length()};
    const byte* b = bytes();
    int p = start;
    while (p < end && s(b[p])) p++;
    STR_VIEW(p, end);
}

str str::trim_right(const str& set) const {
    if (empty() || set.empty()) return *this;
    sep_set s{set.bytes() + set.start, set.length()};
    const byte* b = bytes();
    int e = end;
    while (e > start && s(b[e - 1])) e--;
    STR_VIEW(start, e);
}

str str::trim(const str& set) const {
    if (empty() || set.empty()) return *this;
    sep_set s{set.bytes() + set.start, set.length()};
    const byte* b = bytes();
    int p = start, e = end;
    while (p < e && s(b[p])) p++;
    while (e > p && s(b[e - 1])) e--;
    STR_VIEW(p, e);
}

template <typename F>
static str map_case(const str& src, const byte* b, int len, F f) {
    int i = 0;
    while (i < len && f(b[i]) == b[i]) i++;
    if (i == len) return src;
    str r(b, len);
    char* w = r.writable_data();
    for (; i < len; i++) w[i] = char(f(byte(w[i])));
    return r;
}

str str::to_upper() const { return map_case(*this, bytes() + start, length(), upper_ascii); }
str str::to_lower() const { return map_case(*this, bytes() + start, length(), lower_ascii); }

// ---------------------------------------------------------------------------
// Numbers.

static unsigned parse_digits(const byte* b, int& p, int e) {
    unsigned v = 0;
    while (p < e && b[p] >= '0' && b[p] <= '9') {
        v = v * 10u + unsigned(b[p] - '0');
        p++;
    }
    return v;
}

int str::to_int() const {
    const byte* b = bytes();
    int p = start;
    while (p < end && (b[p] == ' ' || b[p] == '\t')) p++;
    if (p < end && b[p] == '+') p++;
    bool neg = false;
    if (p < end && b[p] == '-') {
        neg = true;
        p++;
    }
    unsigned v = parse_digits(b, p, end);
    return int(neg ? 0u - v : v);
}

unsigned str::to_uint() const {
    const byte* b = bytes();
    int p = start;
    while (p < end && (b[p] == ' ' || b[p] == '\t')) p++;
    if (p < end && b[p] == '+') p++;
    return parse_digits(b, p, end);
}

bool str::is_integer() const {
    const byte* b = bytes();
    int p = start;
    while (p < end && (b[p] == ' ' || b[p] == '\t')) p++;
    if (p < end && b[p] == '-') p++;
    int d = p;
    while (p < end && b[p] >= '0' && b[p] <= '9') p++;
    if (p == d) return false;
    while (p < end && (b[p] == ' ' || b[p] == '\t')) p++;
    return p == end;
}

// ---------------------------------------------------------------------------
// Modification.

void str::append(const void* p, int n) {
    if (n <= 0 || !p) return;
    writable(n);
    std::memcpy(buffer->payload() + end - n, p, size_t(n));
}

void str::reserve(int n) {
    if (n <= 0) return;
    // writable makes the buffer private with n bytes more; the text keeps
    // its length.
    writable(n);
    end -= n;
}

str& str::operator+=(const str& o) {
    int n = o.length();
    if (n == 0) return *this;
    if (o.buffer == buffer) {
        // The source may move while this str is made private: copy it aside.
        std::string tmp = o.to_string();
        append(tmp.data(), n);
    } else {
        writable(n);
        std::memcpy(buffer->payload() + end - n, o.bytes() + o.start, size_t(n));
    }
    return *this;
}

str& str::append_byte_slow(char c) {
    writable(1);
    buffer->payload()[end - 1] = byte(c);
    return *this;
}

str& str::operator+=(const char* s) {
    if (s) append(s, int(std::strlen(s)));
    return *this;
}

void str::set_at(int index, byte b) {
    if (index < 0) return;
    int len = length();
    if (index >= len) {
        writable(index + 1 - len);
        std::memset(buffer->payload() + start + len, 0, size_t(index + 1 - len));
    } else {
        writable(0);
    }
    buffer->payload()[start + index] = b;
}

void str::xor_pad(byte value, int n) {
    if (n <= 0) return;
    int len = length();
    if (len < n) {
        writable(n - len);
        std::memset(buffer->payload() + start + len, 0, size_t(n - len));
    } else {
        writable(0);
    }
    byte* w = buffer->payload() + start;
    for (int i = 0; i < n; i++) w[i] ^= value;
}

str str::operator+(const str& o) const {
    int a = length(), b = o.length();
    if (a + b == 0) return str();
    str r(nullptr, a + b);
    byte* w = r.buffer->payload();
    if (a) std::memcpy(w, bytes() + start, size_t(a));
    if (b) std::memcpy(w + a, o.bytes() + o.start, size_t(b));
    return r;
}

template <typename F>
static str combine(const str& x, const str& y, F f) {
    int a = x.length(), b = y.length();
    int longer = a > b ? a : b, shorter = a < b ? a : b;
    if (longer == 0) return str();
    str r('\0', longer);
    char* w = r.writable_data();
    // at() reads without exposing the operands' buffers, so they stay
    // eligible for compaction.
    for (int i = 0; i < shorter; i++) w[i] = char(f(byte(x.at(i)), byte(y.at(i))));
    return r;
}

str xor_strings(const str& a, const str& b) { return combine(a, b, [](byte x, byte y) { return byte(x ^ y); }); }
str or_strings(const str& a, const str& b) { return combine(a, b, [](byte x, byte y) { return byte(x | y); }); }
str and_strings(const str& a, const str& b) { return combine(a, b, [](byte x, byte y) { return byte(x & y); }); }

// ---------------------------------------------------------------------------
// Raw access.

// The exposed bit is read here without the lock while members of the ring
// on other threads may set it; it is only ever set (under the lock) while the
// block is in use, so both sides use atomic operations on the word and a bit
// seen set stays set until the block is released.
const char* str::data() const {
    if (!buffer) return zero_area;
    if (!(__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED))
        __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    return reinterpret_cast<const char*>(buffer->payload() + start);
}

char* str::writable_data() {
    writable(0);
    if (!buffer) return zero_area;
    __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    return reinterpret_cast<char*>(buffer->payload() + start);
}

const char* str::c_str() {
    if (empty()) return empty_cstring;
    writable(1);
    buffer->payload()[end - 1] = 0;
    end--;
    __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    return reinterpret_cast<const char*>(buffer->payload() + start);
}

// ---------------------------------------------------------------------------
// Memory statistics and test hooks.

str str::memory_statistics() {
    uint64_t total = 0;
    std::string parts;
    int counts[CLASS_COUNT];
    size_t caps[CLASS_COUNT];
    int large;
    {
        pool_guard g;
        for (int k = 0; k < CLASS_COUNT; k++) {
            counts[k] = pool.classes[k].carved;
            caps[k] = pool.classes[k].capacity;
        }
        large = __atomic_load_n(&large_buffer_count, __ATOMIC_RELAXED);
    }
    for (int k = 0; k < CLASS_COUNT; k++) {
        total += uint64_t(caps[k]) * uint64_t(counts[k]);
        parts += " " + std::to_string(caps[k]) + "/" + std::to_string(counts[k]);
    }
    std::string s = std::to_string(total) + ":" + parts + " " + std::to_string(large);
    return str::from(s);
}

int str::buffer_capacity() const { return buffer ? int(buffer->capacity) : 0; }

int str::ring_size() const {
    int n = 1;
    for (const str* s = next; s != this; s = s->next) n++;
    return n;
}

int str::shared_free_blocks(int k) {
#ifdef TOLVARD_SYSTEM_ALLOC
    (void)k;
    return 0;
#else
    if (k < 0 || k >= CLASS_COUNT) return 0;
    pool_guard g;
    return pool.classes[k].free_count;
#endif
}

int str::cached_free_blocks(int k) {
#ifdef TOLVARD_SYSTEM_ALLOC
    (void)k;
    return 0;
#else
    return k < 0 || k >= CLASS_COUNT ? 0 : cache.count[k];
#endif
}

bool str::is_exposed() const { return buffer && (__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED); }

size_t str_hash::operator()(const str& s) const noexcept {
    int n = s.length();
    if (n == 0) return (*this)(std::string_view());
    return (*this)(std::string_view(reinterpret_cast<const char*>(s.bytes() + s.start), size_t(n)));
}

size_t str_hash::operator()(std::string_view v) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (char c : v) {
        h ^= (unsigned char)c;
        h *= 1099511628211ull;
    }
    return size_t(h);
}

// ---------------------------------------------------------------------------
// Class constants.

const str str::null;
const str str::lws(" \t\r\n");
const str str::crlf("\r\n");
const str str::space(" ");
const str str::newline("\n");
const str str::t("true");
const str str::f("false");
const str str::x_00("\0", 1);
const str str::x_01("\x01", 1);
const str str::x_ff("\xff", 1);
const str str::c_file("file");
const str str::c_dir("dir");

// ---------------------------------------------------------------------------
// Global operator new/delete served by the pool, so every allocation of the
// process is counted. With TOLVARD_SYSTEM_ALLOC they stay the C library's,
// so sanitizers and valgrind see each allocation. Under ThreadSanitizer,
// whose runtime brings its own operator new, only the str buffers come from
// the pool, so the pool's caches and locks are checked there too.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLVARD_TSAN_RUNTIME_NEW 1
#endif
#endif

#if !defined(TOLVARD_SYSTEM_ALLOC) && !defined(TOLVARD_TSAN_RUNTIME_NEW)

static void* pool_new(size_t n) {
    str_buffer* b = take_block(n, nullptr);
    __atomic_store_n(&b->flags, uint32_t(FLAG_NEW), __ATOMIC_RELEASE);
    return b->payload();
}

static void pool_delete(void* p) {
    if (!p) return;
    auto* b = reinterpret_cast<str_buffer*>(static_cast<char*>(p) - sizeof(str_buffer));
    give_block(b);
}

void* operator new(size_t n) { return pool_new(n); }
void* operator new[](size_t n) { return pool_new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return pool_new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return pool_new(n); }
void operator delete(void* p) noexcept { pool_delete(p); }
void operator delete[](void* p) noexcept { pool_delete(p); }
void operator delete(void* p, size_t) noexcept { pool_delete(p); }
void operator delete[](void* p, size_t) noexcept { pool_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { pool_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { pool_delete(p); }

// Over-aligned requests (above the pool's 16 bytes) go to the C library.
static void* aligned_new(size_t n, std::align_val_t a) {
    if (size_t(a) <= 16) return pool_new(n);
    void* p = nullptr;
    if (posix_memalign(&p, size_t(a), n ? n : 1) != 0) throw std::bad_alloc();
    return p;
}
static void aligned_delete(void* p, std::align_val_t a) {
    if (size_t(a) <= 16) pool_delete(p);
    else std::free(p);
}
void* operator new(size_t n, std::align_val_t a) { return aligned_new(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return aligned_new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return aligned_new(n, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return aligned_new(n, a);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, std::align_val_t a) noexcept { aligned_delete(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept { aligned_delete(p, a); }
void operator delete(void* p, size_t, std::align_val_t a) noexcept { aligned_delete(p, a); }
void operator delete[](void* p, size_t, std::align_val_t a) noexcept { aligned_delete(p, a); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { aligned_delete(p, a); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { aligned_delete(p, a); }

#endif

// Visits every pool block that a ring of str objects owns (the dump files
// list them). Caller holds the str lock.
void str_pool_walk_nolock(void (*fn)(void* arg, const void* block, const void* payload, int capacity, int members,
                                     int lowest_start, int highest_end),
                          void* arg) {
    for (int k = 0; k < CLASS_COUNT; k++) {
        for (str_buffer* b = pool.classes[k].all_head; b; b = b->all_next) {
            // Free blocks hold a free-list link in the owner word, blocks of
            // operator new no owner.
            if (__atomic_load_n(&b->flags, __ATOMIC_ACQUIRE) & (FLAG_FREE | 4)) continue;
            str* o = __atomic_load_n(&b->owner, __ATOMIC_RELAXED);
            if (!o) continue;
            int members = 0, lo = 0, hi = 0;
            str_pool::ring_extent(o, members, lo, hi);
            fn(arg, b, b->payload(), int(b->capacity), members, lo, hi);
        }
    }
}
