#include "foundation/rate_limit.h"

#include <charconv>

std::string rate_limit_problem(int64_t value) {
    if (value < 0)
        return "cannot be negative (0 means no limit)";
    if (value > max_rate_limit)
        return "is above the largest limit, " + std::to_string(max_rate_limit) +
               " bytes per second";
    return {};
}

std::string parse_rate_limit(std::string_view text, int64_t& value) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return "needs a whole number of bytes per second, not \"" + std::string(text) + "\"";
    uint64_t v = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        v > uint64_t(max_rate_limit)) {
        if (negative)
            return rate_limit_problem(-1);
        return rate_limit_problem(max_rate_limit + 1);
    }
    value = negative ? -int64_t(v) : int64_t(v);
    return rate_limit_problem(value);
}
