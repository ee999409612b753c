#pragma once

#include <chrono>
#include <cstdint>

// The engine's two clocks. Every interval and timeout runs on the monotonic
// one (std::chrono::steady_clock), which a change of the system time does not
// move; the wall clock is only for what is stored or shown.

using Cmonotonic_clock = std::chrono::steady_clock;

// steady_clock's time, plus what tests advanced it by.
Cmonotonic_clock::time_point monotonic_now();
// Whole seconds of monotonic_now(), counted from a point more than a day
// before the first call, so that 0 still stands for "long ago".
int64_t monotonic_seconds();
// Moves the monotonic clock forward, for tests of timeouts.
void advance_monotonic_clock_for_tests(std::chrono::seconds by);

// Seconds since 1970 from the system clock, plus the test shift; 64 bits.
int64_t wall_seconds();
// Shifts the wall clock by `seconds` (negative: back), as a user or NTP
// stepping the system time would, for tests. The monotonic clock stays.
void shift_wall_clock_for_tests(int64_t seconds);
