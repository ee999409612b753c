#include "tracker/tracker_url.h"

#include <cstdlib>

#include <arpa/inet.h>

void Ctracker_url::write(std::string_view text) {
    protocol = tp_unknown;
    host.clear();
    port = 0;
    path.clear();

    size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return;
    std::string_view scheme = text.substr(0, scheme_end);
    int default_port;
    if (scheme == "http") {
        protocol = tp_http;
        default_port = 80;
    } else if (scheme == "https") {
        protocol = tp_https;
        default_port = 443;
    } else if (scheme == "udp") {
        protocol = tp_udp;
        default_port = 2710;
    } else
        return;
    port = default_port;

    size_t host_begin = scheme_end + 3;
    size_t host_end;
    if (host_begin < text.size() && text[host_begin] == '[') {
        // An IPv6 address; what follows the bracket is a port or the path.
        size_t close = text.find(']', host_begin);
        if (close == std::string_view::npos)
            return; // no host
        host = text.substr(host_begin + 1, close - host_begin - 1);
        host_end = close + 1;
        in6_addr address;
        bool follows = host_end == text.size() || text[host_end] == ':' || text[host_end] == '/';
        bool address_characters =
            host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
        if (!follows || !address_characters || inet_pton(AF_INET6, host.c_str(), &address) != 1) {
            host.clear();
            return;
        }
    } else {
        host_end = text.find_first_of("/:", host_begin);
        if (host_end == std::string_view::npos)
            host_end = text.size();
        host = text.substr(host_begin, host_end - host_begin);
    }

    size_t path_begin = host_end;
    if (host_end < text.size() && text[host_end] == ':') {
        path_begin = text.find('/', host_end + 1);
        if (path_begin == std::string_view::npos)
            path_begin = text.size();
        // atoi of the digits, with the overflow that atoi leaves undefined
        // clamped: any value past 65535 is simply not a valid port.
        std::string digits(text.substr(host_end + 1, path_begin - host_end - 1));
        long long value = std::strtoll(digits.c_str(), nullptr, 10);
        port = value > 1000000 ? 1000000 : value < -1000000 ? -1000000 : static_cast<int>(value);
    }
    path = text.substr(path_begin);
}

bool Ctracker_url::valid() const {
    bool protocol_ok = (http() && !path.empty() && path[0] == '/') || protocol == tp_udp;
    return protocol_ok && !host.empty() && port >= 0 && port <= 65535;
}

const char* Ctracker_url::scheme() const {
    return protocol == tp_http ? "http" : protocol == tp_https ? "https" : "udp";
}

std::string Ctracker_url::url_host() const {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string query_escape(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}
