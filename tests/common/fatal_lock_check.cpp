// Linked into every unit-test program: a function that asserts a lock its
// caller does not hold stops the test program instead of only writing an
// ALERT line, so a missing lock fails the test that reaches it.
#include "core/mutex.h"

namespace {
[[maybe_unused]] const bool fatal_lock_check = (lock_assert_fatal = true);
}  // namespace
