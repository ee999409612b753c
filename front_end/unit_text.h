#pragma once

#include <cstdint>
#include <string>

// Sizes, rates and durations as the lists and the status bar show them, in
// binary units with three significant digits: "999 B", "1.4 KiB", "104 MiB".
std::string byte_text(int64_t bytes);
// "512 KiB/s"; empty at 0 (and below), so idle rows stay quiet.
std::string rate_text(int64_t bytes_per_second);
// "45 s", "12 min", "3 h 05 min", "2 d 04 h"; longer than 100 days is "∞",
// a negative value nothing.
std::string duration_text(int64_t seconds);
