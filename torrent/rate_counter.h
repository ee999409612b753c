#pragma once

#include <cstdint>

// Bytes per second over a short sliding window (about 5 to 15 seconds). The
// overloads without a time use the system clock; tests pass their own.
class Crate_counter {
public:
    void add(int n);
    void add(int n, int32_t now);
    int rate();
    int rate(int32_t now);

    int32_t bytes() const { return bytes_; }

private:
    void update(int32_t now);

    int32_t bytes_ = 0;
    int32_t rate_ = 0;
    int32_t start_ = 0;
};
