// A value that one thread replaces as a whole while others read it: readers
// take the current state with get() and keep it as long as they use it; a
// reload builds a new state and publishes it with set(). A published state
// is never changed, so readers need no lock, and an old state is freed when
// its last reader drops it.
//
// Threads: get() and set() on any thread at the same time. What get()
// returns is read-only; its str members may be copied on any thread (see
// core/str.h).
#pragma once

#include <atomic>
#include <memory>
#include <utility>

template <class T>
class published {
public:
    published() : current(std::make_shared<const T>()) {}
    explicit published(T initial) : current(std::make_shared<const T>(std::move(initial))) {}
    published(const published&) = delete;
    published& operator=(const published&) = delete;

    std::shared_ptr<const T> get() const { return current.load(std::memory_order_acquire); }
    void set(T value) { current.store(std::make_shared<const T>(std::move(value)), std::memory_order_release); }

private:
    std::atomic<std::shared_ptr<const T>> current;
};
