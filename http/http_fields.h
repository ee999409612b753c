#pragma once

#include <cstdint>
#include <string_view>

// Fields of an HTTP reply's header, as libcurl hands the header over (the
// status line, then "Name: value" lines ending in CRLF or LF).

// The value of the last field of that name (any case), without the spaces
// around it; empty when there is none.
std::string_view header_field(std::string_view header, std::string_view name);

// A Content-Range value "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", read as
// -1). False for anything else, or FIRST above LAST.
bool parse_content_range(std::string_view value, int64_t& first, int64_t& last, int64_t& total);

// Seconds to wait from a Retry-After value: delay-seconds, or an HTTP date
// (IMF-fixdate) against `now` (Unix seconds), 0 for one already past. -1
// when the value is neither.
int64_t parse_retry_after(std::string_view value, int64_t now);
