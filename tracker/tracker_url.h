#pragma once

#include <string>
#include <string_view>

// The parsed form of one announce URL: "http://host[:port]/path",
// "https://host[:port]/path" or "udp://host[:port][anything]". The host may
// be an IPv6 address in brackets ("http://[::1]:6969/announce"); `host`
// holds it without them.
class Ctracker_url {
public:
    enum t_protocol { tp_http = 0, tp_udp = 1, tp_unknown = 2, tp_https = 3 };

    Ctracker_url() = default;
    explicit Ctracker_url(std::string_view text) { write(text); }

    // Replaces every field with the parse of `text`.
    void write(std::string_view text);
    // HTTP(S) needs a path starting with "/"; all need a host and a port that fits.
    bool valid() const;
    bool http() const { return protocol == tp_http || protocol == tp_https; }
    // "http", "https" or "udp".
    const char* scheme() const;
    // The host as a URL writes it: an IPv6 address in brackets.
    std::string url_host() const;

    int protocol = tp_unknown;
    std::string host;
    int port = 0;
    std::string path;
};

// Bytes as a URL query value: every byte but the unreserved ones of RFC 3986
// (letters, digits, "-", ".", "_", "~") as "%" and two hexadecimal digits.
// Never "+" for a space: trackers read a "+" in binary values as itself.
std::string query_escape(std::string_view bytes);

// What joins the first announce parameter to `path`: "&" after a query the
// URL already has (a passkey, say), "?" otherwise.
inline char query_separator(std::string_view path) {
    return path.find('?') == std::string_view::npos ? '?' : '&';
}
