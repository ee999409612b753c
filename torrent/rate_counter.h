#pragma once

#include <cstdint>

// Bytes per second over a short sliding window (about 5 to 15 seconds). The
// overloads without a time use the monotonic clock; tests pass their own.
class Crate_counter {
public:
    void add(int n);
    void add(int n, int64_t now);
    int rate();
    int rate(int64_t now);

    int32_t bytes() const { return bytes_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes_); }

private:
    void update(int64_t now);

    // 64 bits: a fast link passes more than 2 GiB in one window.
    int64_t bytes_ = 0;
    int32_t rate_ = 0;
    int64_t start_ = 0;
};
