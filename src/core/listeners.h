// How a lower subsystem tells the subsystems above it that something
// happened, or asks them for an answer, without including them: the
// libraries have a direction (src/layers.txt) and the linker holds them to
// it.
//
// - listeners<void(Args...)>: an event of the lower subsystem (a row
//   changed, a registration came or went, a leg changed state). It owns the
//   object and calls notify(); each upper subsystem that cares adds its
//   function, in the order of adding. With none added, notify does nothing.
// - installed<R(Args...)>: one answer the lower subsystem needs from above
//   (a text, a yes or no, a count). It owns the object with a safe default,
//   which holds until the upper one installs its function.
//
// The process frame adds and installs everything at start-up
// (frame/wiring.cpp, wire_subsystems), on the main thread before any other
// thread exists; the unit-test programs above sip do the same before their
// first test. From then on the lists do not change, so notify() and calls
// need no lock: they run the functions on the caller's thread with the
// caller's locks held, as a direct call would.
//
// Plain function pointers, no std::function: the objects are constant
// initialised (define them constinit), so a test program's set-up that runs
// among the globals' initialisers finds them ready, and adding never
// allocates.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

template <typename Signature>
class listeners;

template <typename... Args>
class listeners<void(Args...)> {
  public:
    using function = void (*)(Args...);
    // A handful per event; more is a wiring mistake, stopped at start-up.
    static constexpr size_t capacity = 8;
    constexpr listeners() = default;
    void add(function f) {
        if (count == capacity) {
            fputs("listeners: more than 8 functions added to one event\n", stderr);
            abort();
        }
        list[count++] = f;
    }
    void notify(Args... args) const {
        for (size_t i = 0; i < count; i++) list[i](args...);
    }
    size_t size() const { return count; }

  private:
    function list[capacity] = {};
    size_t count = 0;
};

template <typename Signature>
class installed;

template <typename R, typename... Args>
class installed<R(Args...)> {
  public:
    using function = R (*)(Args...);
    constexpr explicit installed(function fallback) : current(fallback) {}
    void install(function f) { current = f; }
    R operator()(Args... args) const { return current(args...); }

  private:
    function current;
};
