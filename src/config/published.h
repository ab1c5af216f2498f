// A value that one thread replaces as a whole while others read it: readers
// take the current state with get() and keep it as long as they use it; a
// reload builds a new state and publishes it with set(). A published state
// is never changed, so readers use it without a lock, and an old state is
// freed when its last reader drops it. Only taking or swapping the pointer
// goes under a small mutex of its own (the library's atomic shared_ptr is
// not understood by ThreadSanitizer); no reader ever waits for a reload to
// build its state.
//
// Threads: get() and set() on any thread at the same time. What get()
// returns is read-only; its str members may be copied on any thread (see
// core/str.h).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class published {
public:
    published() : current(std::make_shared<const T>()) {}
    explicit published(T initial) : current(std::make_shared<const T>(std::move(initial))) {}
    published(const published&) = delete;
    published& operator=(const published&) = delete;

    std::shared_ptr<const T> get() const {
        std::lock_guard<std::mutex> hold(lock);
        return current;
    }
    void set(T value) {
        std::shared_ptr<const T> next = std::make_shared<const T>(std::move(value));
        {
            std::lock_guard<std::mutex> hold(lock);
            current.swap(next);
        }
        // The old state is freed here, outside the lock, when no reader
        // holds it any more.
    }

private:
    // Held only to copy or swap the pointer: readers never wait for a
    // reload to build its state.
    mutable std::mutex lock;
    std::shared_ptr<const T> current;
};
