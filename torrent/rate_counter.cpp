#include "torrent/rate_counter.h"

#include "foundation/clock.h"

void Crate_counter::add(int n) {
    add(n, monotonic_seconds());
}

void Crate_counter::add(int n, int64_t now) {
    if (!bytes_)
        start_ = now;
    bytes_ += n;
    update(now);
}

int Crate_counter::rate() {
    return rate(monotonic_seconds());
}

int Crate_counter::rate(int64_t now) {
    update(now);
    return rate_;
}

// Keeps the window short: after 10 seconds the count is scaled down to the
// last 5 seconds at the current rate; after 16 idle seconds it restarts.
void Crate_counter::update(int64_t now) {
    int64_t d = now - start_;
    if (d) {
        int64_t rate = bytes_ / d;
        rate_ = rate > INT32_MAX   ? INT32_MAX
                : rate < INT32_MIN ? INT32_MIN
                                   : static_cast<int32_t>(rate);
    }
    if (d >= 16) {
        bytes_ = 0;
        start_ = now - 5;
    } else if (d > 10) {
        bytes_ = static_cast<int64_t>(rate_) * 5;
        start_ = now - 5;
    }
}
