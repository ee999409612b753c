#pragma once

// Output helpers of the local torrent commands (info, verify).

#include <cstdio>
#include <string>
#include <string_view>

namespace zev_output {

// A JSON string literal. Control characters are escaped; other bytes pass
// through as they are (names are usually UTF-8).
inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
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
