/*
 * Converts socket addresses, compact peer bytes and text into one address value, and back again.
 * The inputs are checked for size or syntax first, then go through v4() or v6(), which set the
 * family and store the port in network order; v6() hands mapped addresses to v4(). Accessors pick
 * the union member by the stored family and give 0, false or empty results when there is none.
 * Comparison and hashing both cover family, address and port, while same_address() cancels the
 * port out.
 */
#include "foundation/net_address.h"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>

namespace {

const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Takes one to five decimal digits and nothing else: from_chars accepts no sign or space, and the
// end check refuses "80x".
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Five digits can reach 99999, so the range is checked before the cast, which would turn 65536
    // into 0.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

Cnet_address Cnet_address::v4(uint32_t ipa_n, uint16_t port) {
    Cnet_address a;
    a.u_.v4.sin_family = AF_INET;
    a.u_.v4.sin_addr.s_addr = ipa_n;
    a.u_.v4.sin_port = htons(port);
    return a;
}

Cnet_address Cnet_address::any(int family, uint16_t port) {
    if (family == AF_INET)
        return v4(0, port);
    if (family != AF_INET6)
        return {};
    Cnet_address a;
    a.u_.v6.sin6_family = AF_INET6;
    a.u_.v6.sin6_port = htons(port);
    return a;
}

Cnet_address Cnet_address::v6(const void* bytes, uint16_t port) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (std::memcmp(b, mapped_prefix, sizeof(mapped_prefix)) == 0) {
        uint32_t ipa;
        std::memcpy(&ipa, b + 12, 4);
        return v4(ipa, port);
    }
    Cnet_address a;
    a.u_.v6.sin6_family = AF_INET6;
    std::memcpy(&a.u_.v6.sin6_addr, b, 16);
    a.u_.v6.sin6_port = htons(port);
    return a;
}

Cnet_address Cnet_address::from_sockaddr(const sockaddr* sa, socklen_t size) {
    if (!sa)
        return {};
    if (sa->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return v4(in->sin_addr.s_addr, ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        Cnet_address a = v6(&in6->sin6_addr, ntohs(in6->sin6_port));
        // v6() may have returned an IPv4 address for a mapped one; the scope id belongs only to
        // the IPv6 member.
        if (a.is_v6())
            a.u_.v6.sin6_scope_id = in6->sin6_scope_id;
        return a;
    }
    return {};
}

Cnet_address Cnet_address::from_storage(const sockaddr_storage& a) {
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&a), sizeof(a));
}

// The length alone selects the form. The port is swapped to host order here because v4() and v6()
// swap it back: bytes 1a e1 give 6881.
std::optional<Cnet_address> Cnet_address::from_compact(std::string_view bytes) {
    uint16_t port_n;
    if (bytes.size() == 6) {
        uint32_t ipa;
        std::memcpy(&ipa, bytes.data(), 4);
        std::memcpy(&port_n, bytes.data() + 4, 2);
        return v4(ipa, ntohs(port_n));
    }
    if (bytes.size() == 18) {
        std::memcpy(&port_n, bytes.data() + 16, 2);
        return v6(bytes.data(), ntohs(port_n));
    }
    return std::nullopt;
}

std::optional<Cnet_address> Cnet_address::parse_address(std::string_view text, uint16_t port) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // INET6_ADDRSTRLEN counts the terminating zero, so text must be shorter for the copy and the
    // zero that inet_pton needs to fit.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    char buffer[INET6_ADDRSTRLEN];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    in_addr a4;
    // inet_pton takes only the strict dotted quad for IPv4, so "1.2.3" or
    // "0x7f.1" are refused rather than read as inet_aton would.
    if (inet_pton(AF_INET, buffer, &a4) == 1)
        return v4(a4.s_addr, port);
    in6_addr a6;
    if (inet_pton(AF_INET6, buffer, &a6) == 1)
        return v6(&a6, port);
    return std::nullopt;
}

std::optional<Cnet_address> Cnet_address::parse(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:80" close is 4, so host is the three characters "::1" and port starts at 6.
        // The empty port of "[::1]:" is left for parse_port() to refuse.
        size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        // Brackets are for IPv6 only.
        if (host.find(':') == std::string_view::npos)
            return std::nullopt;
    } else {
        // The last colon splits, so "::1:80" gives the host "::1", whose own colons then refuse
        // it.
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An unbracketed IPv6 address would make the port ambiguous.
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    auto p = parse_port(port);
    if (!p)
        return std::nullopt;
    return parse_address(host, *p);
}

uint16_t Cnet_address::port() const {
    return ntohs(port_n());
}

uint16_t Cnet_address::port_n() const {
    if (is_v4())
        return u_.v4.sin_port;
    if (is_v6())
        return u_.v6.sin6_port;
    return 0;
}

Cnet_address Cnet_address::with_port(uint16_t port) const {
    Cnet_address a = *this;
    if (a.is_v4())
        a.u_.v4.sin_port = htons(port);
    else if (a.is_v6())
        a.u_.v6.sin6_port = htons(port);
    return a;
}

uint32_t Cnet_address::ipv4_n() const {
    return is_v4() ? u_.v4.sin_addr.s_addr : 0;
}

std::string Cnet_address::address_bytes() const {
    if (is_v4())
        return std::string(reinterpret_cast<const char*>(&u_.v4.sin_addr), 4);
    if (is_v6())
        return std::string(reinterpret_cast<const char*>(&u_.v6.sin6_addr), 16);
    return {};
}

std::string Cnet_address::compact() const {
    std::string bytes = address_bytes();
    if (bytes.empty())
        return bytes;
    uint16_t p = port_n();
    bytes.append(reinterpret_cast<const char*>(&p), 2);
    return bytes;
}

std::string Cnet_address::address_text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (is_v4())
        inet_ntop(AF_INET, &u_.v4.sin_addr, buffer, sizeof(buffer));
    else if (is_v6())
        inet_ntop(AF_INET6, &u_.v6.sin6_addr, buffer, sizeof(buffer));
    return buffer;
}

std::string Cnet_address::text() const {
    if (is_v4())
        return address_text() + ':' + std::to_string(port());
    if (is_v6())
        return '[' + address_text() + "]:" + std::to_string(port());
    return {};
}

bool Cnet_address::is_any() const {
    if (is_v4())
        return u_.v4.sin_addr.s_addr == 0;
    if (is_v6())
        return IN6_IS_ADDR_UNSPECIFIED(&u_.v6.sin6_addr);
    return false;
}

bool Cnet_address::is_loopback() const {
    if (is_v4())
        return (ntohl(u_.v4.sin_addr.s_addr) >> 24) == 127;
    if (is_v6())
        return IN6_IS_ADDR_LOOPBACK(&u_.v6.sin6_addr);
    return false;
}

bool Cnet_address::is_global() const {
    if (is_v4()) {
        uint32_t a = ntohl(u_.v4.sin_addr.s_addr);
        auto in = [a](uint32_t net, int bits) {
            return (a >> (32 - bits)) == (net >> (32 - bits));
        };
        return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) ||
                 in(0x7f000000, 8) || in(0xa9fe0000, 16) || in(0xac100000, 12) ||
                 in(0xc0000200, 24) || in(0xc0a80000, 16) || in(0xc6120000, 15) ||
                 in(0xc6336400, 24) || in(0xcb007100, 24) || in(0xe0000000, 3));
    }
    if (is_v6()) {
        // Loopback, unique-local, link-local and multicast addresses need no test of their own:
        // their top three bits are not 001.
        const uint8_t* b = u_.v6.sin6_addr.s6_addr;
        // Global unicast is 2000::/3, less the documentation range 2001:db8::/32.
        if ((b[0] & 0xe0) != 0x20)
            return false;
        return !(b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8);
    }
    return false;
}

socklen_t Cnet_address::sockaddr_size() const {
    if (is_v4())
        return sizeof(sockaddr_in);
    if (is_v6())
        return sizeof(sockaddr_in6);
    return 0;
}

// Gives the other address this port, so the ordering can differ only in family, address or scope
// id; two empty addresses count as the same.
bool Cnet_address::same_address(const Cnet_address& o) const {
    return (*this <=> o.with_port(port())) == 0;
}

std::strong_ordering Cnet_address::operator<=>(const Cnet_address& o) const {
    if (auto c = family() <=> o.family(); c != 0)
        return c;
    int c = 0;
    if (is_v4()) {
        c = std::memcmp(&u_.v4.sin_addr, &o.u_.v4.sin_addr, 4);
    } else if (is_v6()) {
        c = std::memcmp(&u_.v6.sin6_addr, &o.u_.v6.sin6_addr, 16);
        if (c == 0 && u_.v6.sin6_scope_id != o.u_.v6.sin6_scope_id)
            return u_.v6.sin6_scope_id <=> o.u_.v6.sin6_scope_id;
    }
    if (c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return port() <=> o.port();
}

// Equal addresses hash equally. The scope id is left out, so IPv6 addresses differing only in it
// share a hash and are told apart by operator==.
size_t Cnet_address::hash() const {
    // FNV-1a over the family, the address bytes and the port.
    const uint8_t* b =
        is_v6() ? u_.v6.sin6_addr.s6_addr : reinterpret_cast<const uint8_t*>(&u_.v4.sin_addr);
    // Without a family n is 0, so b is not read.
    size_t n = is_v6() ? 16 : is_v4() ? 4 : 0;
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(family());
    auto mix = [&h](uint8_t c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (size_t i = 0; i < n; ++i)
        mix(b[i]);
    uint16_t p = port_n();
    mix(static_cast<uint8_t>(p));
    mix(static_cast<uint8_t>(p >> 8));
    return static_cast<size_t>(h);
}
