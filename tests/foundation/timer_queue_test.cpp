/*
 * Drives Ctimer_queue with time points made up by the test, so no timer has to be waited for, and
 * checks the clocks and alert times next to it. A timer goes in with at(), wait_ms() tells how
 * long a caller may sleep, and run_due() runs what is due at the moment it is given. The clock
 * tests change offsets shared by the whole process.
 */
#include "foundation/timer_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/alert.h"
#include "foundation/clock.h"
#include "foundation/stream.h"

namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, RunsDueTimersEarliestFirstAndGivesTheWait) {
    Ctimer_queue q;
    auto t0 = Cmonotonic_clock::time_point() + 100s;
    std::string ran;
    q.at(t0 + 30ms, [&] { ran += "b"; });
    q.at(t0 + 10ms, [&] { ran += "a"; });
    auto late = q.at(t0 + 2s, [&] { ran += "x"; });
    // The wait is the smaller of the limit and the time to the earliest timer; a limit of -1 means
    // none.
    EXPECT_EQ(q.wait_ms(t0, 1000), 10);
    EXPECT_EQ(q.wait_ms(t0, 5), 5);
    EXPECT_EQ(q.wait_ms(t0 + 5ms + 1us, -1), 5); // rounded up, never early
    EXPECT_EQ(q.wait_ms(t0 + 10ms, -1), 0);
    q.run_due(t0);
    EXPECT_EQ(ran, "");
    q.run_due(t0 + 30ms);
    EXPECT_EQ(ran, "ab");
    q.cancel(late);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.wait_ms(t0, 1000), 1000);
    EXPECT_EQ(q.wait_ms(t0, -1), -1);
}

TEST(TimerQueue, ATimerMayScheduleTheNext) {
    Ctimer_queue q;
    auto t0 = Cmonotonic_clock::time_point() + 100s;
    int steps = 0;
    std::function<void()> step = [&] {
        steps++;
        // Run at 25 s, the timer for 10 s adds one for 20 s, which the same run_due() still
        // reaches; the one for 30 s stays.
        q.at(t0 + steps * 10s, step);
    };
    q.at(t0, step);
    q.run_due(t0);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(q.wait_ms(t0, -1), 10000);
    q.run_due(t0 + 25s); // a late wake runs each one due, once
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(q.size(), 1u);
}

// Timers read the monotonic clock: a wall clock stepped back moves only the
// times that are shown.
TEST(Clock, WallClockShiftLeavesTheMonotonicClock) {
    int64_t wall = wall_seconds();
    int64_t mono = monotonic_seconds();
    shift_wall_clock_for_tests(-3600);
    // One second of slack, as the second may turn between the two readings.
    EXPECT_LE(wall_seconds(), wall - 3599);
    EXPECT_GE(monotonic_seconds(), mono);
    EXPECT_GT(monotonic_seconds(), 24 * 3600) << "0 stands for long ago";
    shift_wall_clock_for_tests(3600);
    auto before = monotonic_now();
    advance_monotonic_clock_for_tests(10s);
    EXPECT_GE(monotonic_now() - before, 10s);
}

// Alert times hold 64 bits; the stored form keeps its four bytes.
TEST(Clock, AlertTimesPast2038) {
    int64_t after_2038 = int64_t(1) << 31;
    Calert a(after_2038 + 5, 4, "m", "s");
    EXPECT_EQ(a.time(), after_2038 + 5);
    // The writer cannot grow a bare buffer, so pre_dump() has to give the size first.
    std::string bytes(a.pre_dump(), '\0');
    Cstream_writer w(bytes.data());
    a.dump(w);
    // 2^31 + 5 is 0x80000005, which still fits four bytes when they are read as unsigned.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x80\x00\x00\x05", 4));
}

} // namespace
