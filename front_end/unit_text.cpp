/*
 * Turns byte counts, rates and seconds into short display text, choosing the unit by magnitude so
 * that few digits remain.
 */
#include "front_end/unit_text.h"

#include <cstdio>

namespace {

std::string printed(const char* format, double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof(text), format, value, unit);
    return text;
}

} // namespace

std::string byte_text(int64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024 && bytes > -1024)
        return std::to_string(bytes) + " B";
    // The units start at KiB, so one division comes before the loop. 1048064 bytes give 1023.5,
    // which moves up and prints as "1.0 MiB".
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Moves up before the rounding would print "1024".
    while (unit < 5 && (value >= 1023.5 || value <= -1023.5)) {
        value /= 1024;
        unit++;
    }
    // From 9.95 on, one decimal could round to "10.0", so the decimal is dropped and "10" printed.
    bool small = value < 9.95 && value > -9.95;
    return printed(small ? "%.1f %s" : "%.0f %s", value, units[unit]);
}

std::string rate_text(int64_t bytes_per_second) {
    return bytes_per_second > 0 ? byte_text(bytes_per_second) + "/s" : std::string();
}

std::string duration_text(int64_t seconds) {
    if (seconds < 0)
        return {};
    // Exactly 100 days still prints as "100 d 00 h". This bound also keeps the casts to int below
    // in range.
    if (seconds > 100 * 86400)
        return "\u221e";
    // Remainders are cut, not rounded: 119 s is "1 min", and 11100 s is "3 h 05 min".
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof(text), "%d s", static_cast<int>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof(text), "%d min", static_cast<int>(seconds / 60));
    else if (seconds < 86400)
        std::snprintf(text, sizeof(text), "%d h %02d min", static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60));
    else
        std::snprintf(text, sizeof(text), "%d d %02d h", static_cast<int>(seconds / 86400),
                      static_cast<int>(seconds / 3600 % 24));
    return text;
}
