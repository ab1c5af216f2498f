// Shared copies of repeated short texts; exactly sized arrays.
#include "core/shared_text.h"

#include <mutex>
#include <string_view>

namespace {

std::mutex cache_mutex;
// Never freed: a static array of str would be destroyed at exit while
// other static objects may still share its buffers.
str* cache_slots() {
    static str* slots = new str[shared_text_slots];
    return slots;
}

}  // namespace

str shared_text(const str& text) {
    int n = text.length();
    if (n == 0 || n > shared_text_max_length) return text;
    // The bytes are read through a copy on the stack: hashing the str
    // itself would mark the caller's buffer as handed out, and such a buffer
    // is never compacted.
    char bytes[shared_text_max_length];
    for (int i = 0; i < n; i++) bytes[i] = char(text.at(i));
    size_t slot = str_hash()(std::string_view(bytes, size_t(n))) & size_t(shared_text_slots - 1);
    str* slots = cache_slots();
    {
        std::lock_guard<std::mutex> g(cache_mutex);
        if (slots[slot] == text) return slots[slot];
    }
    str own(bytes, n);
    std::lock_guard<std::mutex> g(cache_mutex);
    // Another thread may have put the same text there meanwhile: take its
    // copy, so the two share.
    if (slots[slot] == own) return slots[slot];
    slots[slot] = own;
    return own;
}

void* exact_allocate(size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    __atomic_fetch_add(&allocated_memory, uint64_t(bytes), __ATOMIC_RELAXED);
    return p;
}

void exact_free(void* p, size_t bytes) {
    if (!p) return;
    __atomic_fetch_add(&freed_memory, uint64_t(bytes), __ATOMIC_RELAXED);
    std::free(p);
}
