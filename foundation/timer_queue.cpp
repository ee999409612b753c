/*
 * Keeps one-shot timers in a map sorted by due time, so run_due and wait_ms need only look at its
 * front. Timers with the same time run in the order they were added.
 */
#include "foundation/timer_queue.h"

#include <algorithm>
#include <climits>

Ctimer_queue::id Ctimer_queue::at(time_point when, std::function<void()> f) {
    timers_.emplace(when, std::make_pair(++last_, std::move(f)));
    return last_;
}

void Ctimer_queue::cancel(id timer) {
    // The map is sorted by time, not id, so finding an id means walking through it.
    for (auto i = timers_.begin(); i != timers_.end(); ++i) {
        if (i->second.first == timer) {
            timers_.erase(i);
            return;
        }
    }
}

void Ctimer_queue::run_due(time_point now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // Taken out first: the timer may add or cancel others.
        std::function<void()> f = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        f();
    }
}

int Ctimer_queue::wait_ms(time_point now, int longest_ms) const {
    if (timers_.empty())
        return longest_ms;
    time_point first = timers_.begin()->first;
    if (first <= now)
        return 0;
    // Rounding down would turn the last 0.4 ms into 0 and make the loop spin until the timer is
    // due.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
    if (longest_ms >= 0)
        ms = std::min<decltype(ms)>(ms, longest_ms);
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}
