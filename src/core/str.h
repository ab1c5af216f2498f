// The byte-string value type of the whole exchange.
//
// A str is a view (start, end) on a shared buffer; every str that views the
// same buffer is linked into one ring. Copies and substrings never copy bytes;
// a write first makes the writer's buffer private (copy on write). Buffers
// come from a pool of 20 size classes that also serves the global operator
// new/delete, so every byte the process holds is counted.
//
// Locking: every change of a ring or a buffer header happens under that
// buffer's ring lock, every change of the shared free lists and counters
// under the pool lock (str.cpp); each thread takes and releases blocks
// through a small cache of its own, handed to the shared lists when the
// thread ends. Reading bytes, comparing and slicing take no lock.
//
// Threads. What may be done at the same time from different threads:
// - Different str objects that share one buffer (copies, substrings, pieces
//   handed to another thread through a queue, elements of a container): any
//   operation at all on each of them, each object by its own thread: reading,
//   comparing, slicing, copying, assigning, changing (copy on write), data(),
//   destroying. Dropping one never moves the bytes the others view while
//   more than one thread runs (see compress in str.cpp), so a piece read on
//   one thread survives its parent being dropped on another.
// - One str object: any number of threads may read it at once (length, at,
//   compare, find, substr and the other slicing forms, copying from it,
//   data()) as long as none changes it. Changing it (assignment, +=,
//   set_at, writable_data, c_str, cleanup, moving from it, destroying it)
//   needs the caller to be its only user, so it crosses threads by being
//   copied or moved into a queue or container under that container's lock,
//   or by a lock its users share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

typedef unsigned char byte;

struct str_fmt_arg;
class str;

// A pool block: a header of four machine words (the payload stays 16-byte
// aligned), then the payload bytes. A block is either in use (its owner) or
// free (its free-list link), never both, so the two share a word; the free
// bit tells which. Every block of the process carries this header, so each
// word of it is a word of every map node and every string.
struct str_buffer {
    str_buffer* all_next;   // next carved block of the same class (null: large)
    union {
        str* owner;             // in use: one member of the ring; null for new'ed blocks
        str_buffer* free_next;  // free: next free block of the same class
    };
    uint32_t capacity;      // payload bytes
    uint32_t flags;         // bit 0: exposed (raw pointer handed out); bit 1: free; new'ed blocks 5
    str_buffer* all_prev;   // previous carved block of the same class
    byte* payload() { return reinterpret_cast<byte*>(this) + sizeof(str_buffer); }
};

class str {
public:
    // --- construction -------------------------------------------------
    str() : buffer(nullptr), next(this), prev(this), start(0), end(0) {}
    str(const char* s);
    str(const void* p, int n);              // n bytes (p null: uninitialised)
    str(char c, int n);                     // n copies of one byte
    str(byte a, byte b);
    str(byte a, byte b, byte c);
    str(byte a, byte b, byte c, byte d);
    str(int value, int min_digits);         // decimal text, sign counts
    str(unsigned value, int min_digits);    // decimal text
    str(const str& other);
    str(str&& other) noexcept;
    ~str();

    str& operator=(const str& other);
    str& operator=(str&& other) noexcept;
    str& operator=(const char* s);

    // Convenience for the parts that meet the C++ library.
    static str from(std::string_view v) { return str(v.data(), (int)v.size()); }
    std::string to_string() const;          // copies the bytes
    std::string_view view() const;          // exposes the buffer, see data()

    void cleanup();
    void cleanup_nolock();                  // caller holds its buffer's ring lock (or str_lock)
    // Moves this str's bytes into a block of its own when they would fit a
    // smaller size class than the buffer they share (a header kept from a
    // large message). Only this object changes, so it is safe while other
    // threads use the other members; while more than one thread runs, the
    // owner of long-lived storage calls it instead of relying on compress.
    // Exposed buffers stay (a raw pointer may still point into them).
    void compact();

    // --- size and access ----------------------------------------------
    int length() const { return end - start; }
    bool empty() const { return end == start; }
    unsigned at(int i) const;               // 0 when out of range

    // --- comparison (byte-wise) ----------------------------------------
    bool operator==(const str& o) const { return equals(o); }
    bool operator!=(const str& o) const { return !equals(o); }
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }
    bool equals(const str& o) const;
    bool equals(const char* s) const;
    bool equals_nocase(const str& o) const;
    bool equals_nocase(const char* s) const;
    bool operator<(const str& o) const;
    bool operator>(const str& o) const { return o < *this; }

    // --- search ---------------------------------------------------------
    int find(const str& pattern) const;
    int find(const char* pattern) const;
    bool contains(byte b) const;

    // --- slicing (results share the buffer) ------------------------------
    str substr(int pos) const;
    str substr(int pos, int len) const;
    str left(int n) const { return substr(0, n); }
    str right(int n) const;

    // --- words and lines --------------------------------------------------
    str word(int n, char sep) const;
    str word(int n, const str& set) const;
    str rest_from_word(int n, char sep) const;
    str rest_from_word(int n, const str& set) const;
    int line_start(int n, bool fold) const;   // buffer offset
    int line_end(int n, bool fold) const;     // buffer offset
    str line(int n) const;
    str get_line();

    // --- trimming and case --------------------------------------------------
    str trim_left(char c) const;
    str trim_right(char c) const;
    str trim(char c) const;
    str trim_left(const str& set) const;
    str trim_right(const str& set) const;
    str trim(const str& set) const;
    str to_upper() const;
    str to_lower() const;

    // --- numbers --------------------------------------------------------------
    int to_int() const;
    unsigned to_uint() const;
    bool is_integer() const;

    // --- modification -----------------------------------------------------------
    str& operator+=(const str& o);
    str& operator+=(char c) {
        // Fast path: alone in the ring with room, so no other object and no
        // other thread can see the buffer. The acquire load pairs with the
        // release store of the last sibling that left the ring (on whatever
        // thread), so its reads of these bytes came before this write.
        if (buffer && __atomic_load_n(&next, __ATOMIC_ACQUIRE) == this && size_t(end) < buffer->capacity) {
            buffer->payload()[end++] = byte(c);
            return *this;
        }
        return append_byte_slow(c);
    }
    str& operator+=(const char* s);
    void append(const void* p, int n);
    // Room for n more bytes behind the text, which stays as it is: a text
    // built piece by piece to a size known beforehand (a page) then grows
    // in place instead of moving to larger blocks on the way.
    void reserve(int n);
    void set_at(int index, byte b);
    void xor_pad(byte value, int n);

    str operator+(const str& o) const;

    // --- raw access ---------------------------------------------------------------
    const char* data() const;          // sets the exposed bit
    const char* c_data() const { return data(); }
    char* writable_data();             // private copy, exposed
    const char* c_str();               // NUL after the end, length unchanged

    // --- formatting ------------------------------------------------------------------
    // printf-like: d u c x s S h H %% (see format.cpp). Arguments are checked
    // by type: a conversion that meets an argument of the wrong kind writes
    // nothing for it.
    template <typename... A>
    static str format(const char* fmt, const A&... args);
    static str format_args(const char* fmt, const str_fmt_arg* args, int n);

    // --- memory ----------------------------------------------------------------------------
    static str memory_statistics();
    // Test hooks: which buffer a str views, its offsets, its ring size, and
    // whether the buffer has the exposed bit.
    const void* buffer_id() const { return buffer; }
    int buffer_start() const { return start; }
    int buffer_capacity() const;
    int ring_size() const;
    bool is_exposed() const;
    // Test hooks of the pool: free blocks of class k in the shared list, and
    // in the calling thread's own cache (0 when the pool is the C library's).
    static int shared_free_blocks(int k);
    static int cached_free_blocks(int k);

    // --- class constants ---------------------------------------------------------------------
    static const str null, lws, crlf, space, newline, t, f, x_00, x_01, x_ff, c_file, c_dir;
    static uint64_t allocated_size;  // wider than 32 bits so it never wraps

    // Internal: used by the pool and the file helpers.
    friend struct str_pool;
    friend str xor_strings(const str&, const str&);
    friend str or_strings(const str&, const str&);
    friend str and_strings(const str&, const str&);
    friend struct str_hash;

private:
    str_buffer* buffer;
    str* next;
    str* prev;
    int start;
    int end;

    void writable(int n);
    str& append_byte_slow(char c);
    void join_nolock(const str& o);
    void drop_nolock();
    const byte* bytes() const;
    void init_copy(const void* p, int n);
    void steal_nolock(str& o);
};

str xor_strings(const str& a, const str& b);
str or_strings(const str& a, const str& b);
str and_strings(const str& a, const str& b);

// Memory counters (64-bit so they never wrap at 4 GiB).
extern uint64_t allocated_memory;
extern uint64_t freed_memory;
extern int large_buffer_count;

// Pool entry points. The caller holds the ring lock of any ring it changes;
// str_lock / str_unlock hold every ring lock and the pool lock at once (the
// dump walk), so nothing done in between may allocate through other threads.
str_buffer* get_cstring_static(int size, str* owner);
void release_cstring(str_buffer* b);
void str_lock();
void str_unlock();

// Upper-case hex text of a value; digits 0 = unpadded, otherwise exactly the
// last `digits` characters of "00000000" + text.
str hex_text(unsigned value, int digits);

// Decimal text of a number, with a "-" when negative.
str decimal(int64_t value);

// Header-field helpers for blocks of "Name: value" lines.
str find_header_line(const str& block, const str& name, const str& compact, char sep, const str& trim);
str get_header_field_compact(const str& block, const str& name, const str& compact, char sep, const str& trim);
str get_header_field(const str& block, const str& name, char sep, const str& trim);
str set_header_field(const str& block, const str& name, const str& compact, const str& value, char sep, const str& spacing);

// Hash and equality for unordered containers keyed by str; both also take
// a string_view, so a lookup needs no str made for it.
// Offset in v at which line n begins (CR LF, LF CR, a lone CR and a lone LF
// each end a line; with folding, a blank or tab right after CR LF continues
// it); v's length when there is no line n. str::line_start on a view.
size_t line_start_at(std::string_view v, int n, bool fold);

// ASCII letters compared without case, as str::equals_nocase, on views.
bool equal_nocase(std::string_view a, std::string_view b);

// A str key is hashed and compared without marking its buffer exposed, as
// the comparisons do: a key that slices a larger text (a Call-ID in its
// datagram) leaves that buffer free to be compacted.
struct str_hash {
    using is_transparent = void;
    size_t operator()(const str& s) const noexcept;
    size_t operator()(std::string_view v) const noexcept;
};
struct str_equal {
    using is_transparent = void;
    bool operator()(const str& a, const str& b) const noexcept { return a.equals(b); }
    bool operator()(std::string_view a, const str& b) const noexcept { return a == b.view(); }
    bool operator()(const str& a, std::string_view b) const noexcept { return a.view() == b; }
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// ---------------------------------------------------------------------------
// Type-checked formatting arguments.
struct str_fmt_arg {
    enum kind_t { k_int, k_uint, k_str, k_cstr } kind;
    long long i;
    const str* s;
    const char* cs;
};

inline str_fmt_arg str_make_fmt_arg(const str& s) { return {str_fmt_arg::k_str, 0, &s, nullptr}; }
inline str_fmt_arg str_make_fmt_arg(const str* s) { return {str_fmt_arg::k_str, 0, s, nullptr}; }
inline str_fmt_arg str_make_fmt_arg(const char* s) { return {str_fmt_arg::k_cstr, 0, nullptr, s}; }
inline str_fmt_arg str_make_fmt_arg(char* s) { return {str_fmt_arg::k_cstr, 0, nullptr, s}; }
inline str_fmt_arg str_make_fmt_arg(const std::string& s) { return {str_fmt_arg::k_cstr, 0, nullptr, s.c_str()}; }
template <typename T>
inline typename std::enable_if<std::is_integral<T>::value || std::is_enum<T>::value, str_fmt_arg>::type
str_make_fmt_arg(T v) {
    if constexpr (std::is_enum<T>::value) {
        return {str_fmt_arg::k_int, (long long)v, nullptr, nullptr};
    } else if constexpr (std::is_signed<T>::value) {
        return {str_fmt_arg::k_int, (long long)v, nullptr, nullptr};
    } else {
        return {str_fmt_arg::k_uint, (long long)v, nullptr, nullptr};
    }
}

template <typename... A>
str str::format(const char* fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return format_args(fmt, nullptr, 0);
    } else {
        const str_fmt_arg a[] = {str_make_fmt_arg(args)...};
        return format_args(fmt, a, (int)sizeof...(A));
    }
}
