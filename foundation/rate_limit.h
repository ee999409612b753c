#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Rate limits are whole bytes per second, from 0 (no limit) to this.
constexpr int64_t max_rate_limit = INT32_MAX;

// Empty when `value` is a rate limit; otherwise why not, as words that
// follow the setting's name ("download rate cannot be negative").
std::string rate_limit_problem(int64_t value);

// Reads a rate limit written in decimal digits into `value`; empty when it
// reads, otherwise why not (as for rate_limit_problem).
std::string parse_rate_limit(std::string_view text, int64_t& value);
