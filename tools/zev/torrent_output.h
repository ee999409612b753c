#pragma once

// Output helpers of zev's commands.

#include <cstdio>
#include <string>
#include <string_view>

namespace zev_output {

// Length of the well-formed UTF-8 sequence at the start of `s` (shortest
// form, no surrogates, at most U+10FFFF), or 0 when it is not one.
inline size_t utf8_sequence(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    size_t n = c < 0x80                 ? 1
               : c >= 0xc2 && c <= 0xdf ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    if (n == 0 || s.size() < n)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    if (n == 3 && ((c == 0xe0 && byte(1) < 0xa0) || (c == 0xed && byte(1) >= 0xa0)))
        return 0; // overlong, or a surrogate
    if (n == 4 && ((c == 0xf0 && byte(1) < 0x90) || (c == 0xf4 && byte(1) >= 0x90)))
        return 0; // overlong, or above U+10FFFF
    return n;
}

// A JSON string literal. UTF-8 passes through as it is; control characters
// are escaped. Names are bytes, not always UTF-8: each byte that is not part
// of a well-formed sequence is written as the lone surrogate \udcXX (XX the
// byte), as Python's "surrogateescape" does, so the bytes can be recovered
// and no byte is mistaken for a character.
inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        size_t n = utf8_sequence(s);
        char u[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else if (n == 0) {
            std::snprintf(u, sizeof u, "\\udc%02x", c);
            out += u;
            n = 1;
        } else {
            out.append(s.data(), n);
        }
        s.remove_prefix(n ? n : 1);
    }
    return out + "\"";
}

// Path of a file inside the torrent as users read it: "name/dir/file".
inline std::string shown_path(const std::string& name, const std::string& path) {
    return path.empty() ? name : name + path;
}

// Control characters of names shown on a terminal are replaced by "?".
inline std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s)
        out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return out;
}

} // namespace zev_output
