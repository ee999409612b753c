/*
 * Adds a process-wide atomic offset to each of two system clocks, so that a test can move one
 * without the other.
 */
#include "foundation/clock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<int64_t> monotonic_advance{0}; // seconds
std::atomic<int64_t> wall_shift{0};        // seconds
// Two days, 172800: when steady_clock stands at 5 seconds, monotonic_seconds() gives 172805,
// already over a day past 0.
constexpr int64_t monotonic_base = 2 * 24 * 60 * 60;

} // namespace

Cmonotonic_clock::time_point monotonic_now() {
    return Cmonotonic_clock::now() + std::chrono::seconds(monotonic_advance.load());
}

int64_t monotonic_seconds() {
    auto since =
        std::chrono::duration_cast<std::chrono::seconds>(monotonic_now().time_since_epoch());
    return since.count() + monotonic_base;
}

void advance_monotonic_clock_for_tests(std::chrono::seconds by) {
    monotonic_advance += by.count();
}

int64_t wall_seconds() {
    return static_cast<int64_t>(std::time(nullptr)) + wall_shift.load();
}

void shift_wall_clock_for_tests(int64_t seconds) {
    wall_shift += seconds;
}
