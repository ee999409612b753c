#include "http/http_fields.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Digits only, at most 18 of them (no overflow); false otherwise.
bool read_number(std::string_view s, int64_t& out) {
    if (s.empty() || s.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

std::string_view header_field(std::string_view header, std::string_view name) {
    std::string_view found;
    while (!header.empty()) {
        size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && same_name(line.substr(0, colon), name))
            found = trim(line.substr(colon + 1));
    }
    return found;
}

bool parse_content_range(std::string_view v, int64_t& first, int64_t& last, int64_t& total) {
    v = trim(v);
    if (v.size() < 6 || !same_name(v.substr(0, 6), "bytes "))
        return false;
    v = trim(v.substr(6));
    size_t dash = v.find('-');
    size_t slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    if (!read_number(v.substr(0, dash), first) ||
        !read_number(v.substr(dash + 1, slash - dash - 1), last) || first > last)
        return false;
    std::string_view t = v.substr(slash + 1);
    if (t == "*") {
        total = -1;
        return true;
    }
    return read_number(t, total) && last < total;
}

int64_t parse_retry_after(std::string_view v, int64_t now) {
    v = trim(v);
    int64_t seconds = 0;
    if (read_number(v, seconds))
        return seconds;
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (v.size() != 29 || v.substr(25) != " GMT")
        return -1;
    std::string text(v);
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end)
        return -1;
    int64_t at = static_cast<int64_t>(timegm(&tm));
    return at > now ? at - now : 0;
}
