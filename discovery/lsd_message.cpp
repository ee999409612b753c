/*
 * Writes and reads the text datagrams by which clients announce torrents on the local network.
 * Reading splits the datagram at each '\n', trims the line, and matches header names without
 * regard to case, so both CRLF and bare LF endings work. Hashes are hex digits in the text and raw
 * bytes for the caller. Nothing is kept between calls.
 */
#include "discovery/lsd_message.h"

#include <charconv>

#include "foundation/text.h"

namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// '\r' is cut only at the back, where splitting a CRLF line at '\n' leaves it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// True for an empty string as well, so the caller checks the length first.
bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

std::string make_lsd_announce(std::string_view host, uint16_t port,
                              const std::vector<std::string>& info_hashes,
                              std::string_view cookie) {
    std::string text = "BT-SEARCH * HTTP/1.1\r\nHost: ";
    text += host;
    text += "\r\nPort: " + std::to_string(port) + "\r\n";
    for (const auto& h : info_hashes)
        text += "Infohash: " + hex_encode(h) + "\r\n";
    if (!cookie.empty()) {
        text += "cookie: ";
        text += cookie;
        text += "\r\n";
    }
    // Comes after the last header's own line end, so blank lines follow; the reader stops at the
    // first.
    text += "\r\n\r\n";
    return text;
}

std::optional<Clsd_announce> read_lsd_announce(std::string_view datagram) {
    if (datagram.size() > lsd_datagram_limit)
        return std::nullopt;
    size_t end = datagram.find('\n');
    // Refusing a datagram without '\n' also keeps `end + 1` below from being computed from npos.
    if (end == std::string_view::npos || trimmed(datagram.substr(0, end)) != "BT-SEARCH * HTTP/1.1")
        return std::nullopt;
    Clsd_announce a;
    bool have_port = false;
    size_t at = end + 1;
    while (at < datagram.size()) {
        end = datagram.find('\n', at);
        std::string_view line =
            datagram.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // A last line without '\n' still counts; `at` then moves to the size, which ends the loop.
        at = end == std::string_view::npos ? datagram.size() : end + 1;
        line = trimmed(line);
        if (line.empty())
            break; // the end of the headers
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (same_text_ignoring_case(name, "port")) {
            unsigned p = 0;
            auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), p);
            // The digits must fill the whole value: "6881x" stops `ptr` early and is refused. The
            // last Port header decides, even when it is a bad one.
            have_port =
                error == std::errc() && ptr == value.data() + value.size() && p > 0 && p <= 65535;
            a.port = have_port ? static_cast<uint16_t>(p) : 0;
        } else if (same_text_ignoring_case(name, "infohash")) {
            if (value.size() == 40 && is_hex(value))
                a.info_hashes.push_back(hex_decode(value));
        } else if (same_text_ignoring_case(name, "cookie")) {
            a.cookie = std::string(value.substr(0, 64));
        }
    }
    if (!have_port || a.info_hashes.empty())
        return std::nullopt;
    return a;
}
