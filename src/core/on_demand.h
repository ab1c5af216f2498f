// A container member that costs one pointer until it is used: the container
// is made on the first change and given back when a change leaves it empty.
// For members of long-lived records that most records never fill (requests
// waiting for an answer, subscriptions' dialogs).
//
// It forwards the few operations its users need; reading an absent one reads
// an empty container. Same thread rules as the container it holds.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "core/shared_text.h"

template <typename T> class on_demand {
public:
    on_demand() = default;
    on_demand(const on_demand& o) : held(o.held && !o.held->empty() ? make(*o.held) : nullptr) {}
    on_demand& operator=(const on_demand& o) {
        if (this != &o) {
            drop();
            if (o.held && !o.held->empty()) held = make(*o.held);
        }
        return *this;
    }
    ~on_demand() { drop(); }

    bool is_made() const { return held != nullptr; }
    // The container, made when absent; give_back_if_empty afterwards when
    // the caller may have left it empty.
    T& get() {
        if (!held) held = make(T());
        return *held;
    }
    const T& read() const { return held ? *held : none(); }
    operator const T&() const { return read(); }
    void give_back_if_empty() {
        if (held && held->empty()) drop();
    }

    // --- reading ---
    size_t size() const { return read().size(); }
    bool empty() const { return read().empty(); }
    typename T::const_iterator begin() const { return read().begin(); }
    typename T::const_iterator end() const { return read().end(); }
    template <typename K> typename T::const_iterator find(const K& key) const { return read().find(key); }
    const auto& front() const { return read().front(); }

    // --- changing ---
    template <typename V> void push_back(V&& v) { get().push_back(std::forward<V>(v)); }
    void pop_front() {
        get().pop_front();
        give_back_if_empty();
    }
    template <typename... A> auto emplace(A&&... a) { return get().emplace(std::forward<A>(a)...); }
    void erase(typename T::const_iterator it) {
        get().erase(it);
        give_back_if_empty();
    }
    void clear() { drop(); }
    // Hands the whole container over, leaving this one absent.
    T take() {
        T out;
        if (held) out.swap(*held);
        drop();
        return out;
    }

private:
    T* held = nullptr;

    static T* make(const T& from) {
        void* p = exact_allocate(sizeof(T));
        return new (p) T(from);
    }
    void drop() {
        if (!held) return;
        held->~T();
        exact_free(held, sizeof(T));
        held = nullptr;
    }
    static const T& none() {
        static const T empty_one;
        return empty_one;
    }
};
