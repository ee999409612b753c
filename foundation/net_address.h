#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 address with a port, or nothing. It holds the socket
// address the OS takes (the IPv4 and IPv6 members of sockaddr_storage, 28
// bytes rather than 128, since peer lists keep many). An IPv4-mapped IPv6
// address (::ffff:1.2.3.4, as a dual-stack socket reports IPv4 peers) is kept
// as the IPv4 address, so one peer has one form whatever socket saw it.
// Ports cross this interface in host byte order except where a name ends in
// _n; IPv4 addresses as 32-bit numbers are always in network order, as the
// wire formats carry them.
class Cnet_address {
public:
    Cnet_address() = default;

    static Cnet_address v4(uint32_t ipa_n, uint16_t port);
    // 0.0.0.0 or :: (AF_INET or AF_INET6) at `port`.
    static Cnet_address any(int family, uint16_t port = 0);
    // 16 address bytes; a mapped IPv4 address becomes IPv4.
    static Cnet_address v6(const void* bytes, uint16_t port);
    // From what recvfrom, accept or getsockname gave; nothing for other families.
    static Cnet_address from_sockaddr(const sockaddr* a, socklen_t size);
    static Cnet_address from_storage(const sockaddr_storage& a);
    // The compact peer forms of trackers and peer exchange: 6 bytes (IPv4
    // address, port) or 18 bytes (IPv6 address, port), both in network order.
    static std::optional<Cnet_address> from_compact(std::string_view bytes);

    // "1.2.3.4:5" or "[2001:db8::1]:5"; the port is required (0-65535).
    static std::optional<Cnet_address> parse(std::string_view text);
    // An address alone ("1.2.3.4", "2001:db8::1" or "[2001:db8::1]"), given `port`.
    static std::optional<Cnet_address> parse_address(std::string_view text, uint16_t port = 0);

    bool empty() const { return family() == AF_UNSPEC; }
    explicit operator bool() const { return !empty(); }
    int family() const { return u_.sa.sa_family; }
    bool is_v4() const { return family() == AF_INET; }
    bool is_v6() const { return family() == AF_INET6; }

    uint16_t port() const;
    uint16_t port_n() const;
    Cnet_address with_port(uint16_t port) const;
    // The IPv4 address in network order; 0 unless IPv4.
    uint32_t ipv4_n() const;
    // 4 or 16 address bytes; empty for nothing.
    std::string address_bytes() const;
    // 6 or 18 bytes as from_compact reads them; empty for nothing.
    std::string compact() const;

    // "1.2.3.4" or "2001:db8::1"; empty for nothing.
    std::string address_text() const;
    // "1.2.3.4:5" or "[2001:db8::1]:5"; empty for nothing.
    std::string text() const;

    bool is_any() const;      // 0.0.0.0 or ::
    bool is_loopback() const; // 127/8 or ::1
    // A unicast address routed on the internet: not private, loopback,
    // link-local, unique-local, multicast or documentation ranges.
    bool is_global() const;

    const sockaddr* sockaddr_ptr() const { return &u_.sa; }
    socklen_t sockaddr_size() const;

    // Same host: family and address, whatever the ports.
    bool same_address(const Cnet_address& o) const;
    // Ordered by family, address, then port.
    std::strong_ordering operator<=>(const Cnet_address& o) const;
    bool operator==(const Cnet_address& o) const { return (*this <=> o) == 0; }
    size_t hash() const;

private:
    // The largest member first, so value-initialisation zeroes all of it.
    union {
        sockaddr_in6 v6;
        sockaddr_in v4;
        sockaddr sa;
    } u_{};
};

// Orders addresses by family and address alone: the peer lists keep one
// entry per host, whatever port it was last seen at.
struct Cnet_host_less {
    bool operator()(const Cnet_address& a, const Cnet_address& b) const {
        return (a <=> b.with_port(a.port())) < 0;
    }
};

template <> struct std::hash<Cnet_address> {
    size_t operator()(const Cnet_address& a) const { return a.hash(); }
};
