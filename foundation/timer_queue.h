#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "foundation/clock.h"

// Timers of one loop on the monotonic clock, to sub-second precision. The
// loop asks how long it may wait (wait_ms, the poll timeout) and runs what is
// due after each wait. Not thread-safe: the loop's thread only.
class Ctimer_queue {
public:
    using time_point = Cmonotonic_clock::time_point;
    using duration = Cmonotonic_clock::duration;
    using id = uint64_t;

    // Runs `f` once at `when` (or at the first run_due after it). Never 0.
    id at(time_point when, std::function<void()> f);
    id after(duration delay, std::function<void()> f) {
        return at(monotonic_now() + delay, std::move(f));
    }
    // Forgets a timer that has not run; nothing for one that has.
    void cancel(id timer);
    // Runs the timers due at `now`, earliest first. A timer may add others;
    // those due already run in the same call.
    void run_due(time_point now);
    // Milliseconds until the earliest timer, rounded up, at most `longest_ms`
    // (-1 for no bound: -1 when there is no timer); 0 when one is due.
    int wait_ms(time_point now, int longest_ms) const;
    size_t size() const { return timers_.size(); }

private:
    std::multimap<time_point, std::pair<id, std::function<void()>>> timers_;
    id last_ = 0;
};
