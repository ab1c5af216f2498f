// The str type, its buffer pool, and the global operator new/delete.
//
// A buffer is a 48-byte header (five machine words, padded so the payload is
// 16-byte aligned on 64-bit hosts) followed by the payload. The memory
// counters account each header as 20 bytes, the size the statistics pages and
// dumps have always shown, whatever the real header size is.
#include "core/str.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <sched.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include "core/mutex.h"

static_assert(sizeof(str_buffer) == 48, "header keeps the payload 16-byte aligned");

namespace {

constexpr size_t HEADER_COUNTED = 20;  // header size as the counters count it
constexpr int CLASS_COUNT = 20;
constexpr size_t LARGE_ROUND = 32768;
constexpr size_t FLAG_EXPOSED = 1;
[[maybe_unused]] constexpr size_t FLAG_NEW = 5;   // blocks of operator new (not with the system allocator)

struct size_class {
    size_t capacity;
    int per_chunk;
    str_buffer* free_head;
    str_buffer* all_head;
    int carved;
};

constexpr int per_chunk_of(int k) { return k < 6 ? (64 >> k) : 1; }

struct pool_state {
    size_class classes[CLASS_COUNT];
    constexpr pool_state() : classes{} {
        for (int k = 0; k < CLASS_COUNT; k++) {
            classes[k].capacity = (size_t(1) << (k + 7)) - 84;
            classes[k].per_chunk = per_chunk_of(k);
            classes[k].free_head = nullptr;
            classes[k].all_head = nullptr;
            classes[k].carved = 0;
        }
    }
};

constinit pool_state pool;

// The str lock. Never recursive: no pool operation calls back into the
// pool. Spins briefly, then yields.
std::atomic_flag pool_flag = ATOMIC_FLAG_INIT;

inline void pool_lock() {
    int spins = 0;
    while (pool_flag.test_and_set(std::memory_order_acquire)) {
        if (++spins > 64) {
            sched_yield();
            spins = 0;
        }
    }
}
inline void pool_unlock() { pool_flag.clear(std::memory_order_release); }

struct lock_guard_pool {
    lock_guard_pool() { pool_lock(); }
    ~lock_guard_pool() { pool_unlock(); }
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
//
// Caller holds the str lock (it also guards the cache below).
bool process_is_single_threaded() {
    if (__libc_single_threaded) return true;
    // Threads that have all ended leave the flag cleared for good; the count
    // of live threads is only asked while the process still calls itself
    // single-threaded (tests that joined their threads), never in the
    // running server, and at most every 10 ms while it finds other threads.
    if (!lock_bypass) return false;
    static int64_t next_count_ns = 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    int64_t now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    if (now < next_count_ns) return false;
    next_count_ns = now + 10000000;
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
    next_count_ns = 0;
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

str_buffer* take_block(size_t n, str* owner) {
    int k = class_of(n);
#ifdef TOLVARD_SYSTEM_ALLOC
    size_t cap = k >= 0 ? pool.classes[k].capacity : (n + LARGE_ROUND - 1) / LARGE_ROUND * LARGE_ROUND;
    auto* b = static_cast<str_buffer*>(std::malloc(sizeof(str_buffer) + cap));
    if (!b) std::abort();
    allocated_memory += cap + HEADER_COUNTED;
    str::allocated_size += cap;
    if (k < 0) large_buffer_count++;
    b->all_next = nullptr;
    b->free_next = nullptr;
    b->owner = owner;
    b->capacity = cap;
    b->flags = 0;
    return b;
#else
    if (k < 0) {
        size_t cap = (n + LARGE_ROUND - 1) / LARGE_ROUND * LARGE_ROUND;
        auto* b = static_cast<str_buffer*>(std::malloc(sizeof(str_buffer) + cap));
        if (!b) std::abort();  // out of memory: nothing sensible can go on
        allocated_memory += cap + HEADER_COUNTED;
        str::allocated_size += cap;
        large_buffer_count++;
        b->all_next = nullptr;
        b->free_next = nullptr;
        b->owner = owner;
        b->capacity = cap;
        b->flags = 0;
        return b;
    }
    size_class& c = pool.classes[k];
    if (!c.free_head) {
        size_t stride = (c.capacity + sizeof(str_buffer) + 15) & ~size_t(15);
        auto* chunk = static_cast<char*>(std::malloc(stride * c.per_chunk));
        if (!chunk) std::abort();
        allocated_memory += (c.capacity + HEADER_COUNTED) * c.per_chunk;
        str::allocated_size += c.capacity * c.per_chunk;
        c.carved += c.per_chunk;
        for (int i = c.per_chunk - 1; i >= 0; i--) {
            auto* b = reinterpret_cast<str_buffer*>(chunk + stride * i);
            b->all_next = c.all_head;
            c.all_head = b;
            b->free_next = c.free_head;
            c.free_head = b;
            b->owner = nullptr;
            b->capacity = c.capacity;
            b->flags = 0;
        }
    }
    str_buffer* b = c.free_head;
    c.free_head = b->free_next;
    b->free_next = nullptr;
    b->capacity = c.capacity;
    b->flags = 0;
    b->owner = owner;
    return b;
#endif
}

void give_block(str_buffer* b) {
#ifdef TOLVARD_SYSTEM_ALLOC
    if (class_of(b->capacity) < 0) large_buffer_count--;
    freed_memory += b->capacity + HEADER_COUNTED;
    std::free(b);
#else
    int k = class_of(b->capacity);
    if (k < 0 || pool.classes[k].capacity != b->capacity) {
        freed_memory += b->capacity + HEADER_COUNTED;
        large_buffer_count--;
        std::free(b);
        return;
    }
    size_class& c = pool.classes[k];
    b->owner = nullptr;
    b->free_next = c.free_head;
    c.free_head = b;
#endif
}

}  // namespace

uint64_t allocated_memory = 0;
uint64_t freed_memory = 0;
int large_buffer_count = 0;
uint64_t str::allocated_size = 0;

str_buffer* get_cstring_static(int size, str* owner) { return take_block(size < 0 ? 0 : size_t(size), owner); }
void release_cstring(str_buffer* b) {
    if (b) give_block(b);
}
void str_lock() { pool_lock(); }
void str_unlock() { pool_unlock(); }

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
    // may be changing them. Caller holds the str lock.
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
    lock_guard_pool g;
    if (!buffer) {
        if (n > 0) {
            buffer = take_block(size_t(n), this);
            start = 0;
            end = n;
        }
        return;
    }
    if (next == this && size_t(end) + size_t(n) <= buffer->capacity) {
        end += n;
        return;
    }
    int len = end - start;
    str_buffer* nb = take_block(size_t(len) + size_t(n), this);
    std::memcpy(nb->payload(), buffer->payload() + start, size_t(len));
    drop_nolock();
    buffer = nb;
    start = 0;
    end = len + n;
}

void str::init_copy(const void* p, int n) {
    buffer = nullptr;
    next = prev = this;
    start = end = 0;
    if (n < 1) return;
    {
        lock_guard_pool g;
        buffer = take_block(size_t(n), this);
    }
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
    lock_guard_pool g;
    join_nolock(o);
}

// Takes o's place: its buffer, offsets and position in the ring; o is left
// empty. The caller holds the str lock unless o is alone in its ring (then
// no other object refers to it).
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
    lock_guard_pool g;
    steal_nolock(o);
}

str& str::operator=(str&& o) noexcept {
    if (this == &o) return *this;
    if (buffer == o.buffer) {
        start = o.start;
        end = o.end;
        return *this;
    }
    lock_guard_pool g;
    drop_nolock();
    if (o.buffer) steal_nolock(o);
    else start = end = 0;
    return *this;
}

str::~str() {
    if (!buffer) return;
    lock_guard_pool g;
    drop_nolock();
}

str& str::operator=(const str& o) {
    if (this == &o) return *this;
    if (buffer == o.buffer) {
        start = o.start;
        end = o.end;
        return *this;
    }
    lock_guard_pool g;
    drop_nolock();
    join_nolock(o);
    return *this;
}

str& str::operator=(const char* s) {
    str t(s);
    return *this = t;
}

void str::cleanup() {
    if (buffer) {
        lock_guard_pool g;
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
    lock_guard_pool g;
    if (__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED) return;
    int len = end - start;
    if (len == 0) {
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
    drop_nolock();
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

int str::line_start(int n, bool fold) const {
    if (n < 1) return start;
    const byte* b = bytes();
    int state = 0, count = 0;
    for (int pos = start; pos < end; pos++) {
        byte c = b[pos];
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
    return end;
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
    if (!(__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED)) {
        lock_guard_pool g;
        __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<const char*>(buffer->payload() + start);
}

char* str::writable_data() {
    writable(0);
    if (!buffer) return zero_area;
    {
        lock_guard_pool g;
        __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<char*>(buffer->payload() + start);
}

const char* str::c_str() {
    if (empty()) return empty_cstring;
    writable(1);
    buffer->payload()[end - 1] = 0;
    end--;
    {
        lock_guard_pool g;
        __atomic_fetch_or(&buffer->flags, FLAG_EXPOSED, __ATOMIC_RELEASE);
    }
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
        lock_guard_pool g;
        for (int k = 0; k < CLASS_COUNT; k++) {
            counts[k] = pool.classes[k].carved;
            caps[k] = pool.classes[k].capacity;
        }
        large = large_buffer_count;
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

bool str::is_exposed() const { return buffer && (__atomic_load_n(&buffer->flags, __ATOMIC_ACQUIRE) & FLAG_EXPOSED); }

size_t str_hash::operator()(const str& s) const noexcept {
    uint64_t h = 1469598103934665603ull;
    int n = s.length();
    for (int i = 0; i < n; i++) {
        h ^= s.at(i);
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
// so sanitizers and valgrind see each allocation.

#ifndef TOLVARD_SYSTEM_ALLOC

static void* pool_new(size_t n) {
    str_buffer* b;
    {
        lock_guard_pool g;
        b = take_block(n, nullptr);
        b->flags = FLAG_NEW;
    }
    return b->payload();
}

static void pool_delete(void* p) {
    if (!p) return;
    auto* b = reinterpret_cast<str_buffer*>(static_cast<char*>(p) - sizeof(str_buffer));
    lock_guard_pool g;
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
            str* o = b->owner;
            if (!o) continue;
            int members = 0, lo = 0, hi = 0;
            str_pool::ring_extent(o, members, lo, hi);
            fn(arg, b, b->payload(), int(b->capacity), members, lo, hi);
        }
    }
}
