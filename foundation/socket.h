#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/net_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

constexpr int socket_error = -1;

// A copyable socket value (IPv4 or IPv6). Copies share one OS socket through an atomic
// reference count (copies may live on several threads); the last holder
// closes it. Addresses and ports cross this
// interface in network byte order. Every call returns what the OS returned;
// last_error() gives errno.
class Csocket {
public:
    Csocket() = default;
    Csocket(int handle); // -1 gives a null socket
    Csocket(const Csocket& other);
    Csocket& operator=(const Csocket& other);
    ~Csocket();

    operator int() const { return handle(); }
    int handle() const;

    // SOCK_STREAM or SOCK_DGRAM; non-blocking unless `blocking` is true.
    // On failure the socket is null.
    Csocket& open(int type, bool blocking = false);
    // The same for a family: AF_INET or AF_INET6.
    Csocket& open_family(int family, int type, bool blocking = false);
    void close();
    int bind(uint32_t ipa, uint16_t port);
    int bind(const Cnet_address& a);
    // With the system's largest backlog (SOMAXCONN): a burst of connects
    // waits in the queue rather than having its SYNs dropped and resent.
    int listen();
    // A non-blocking connect fails with EINPROGRESS (see would_block); the
    // caller then waits for the socket to become writable.
    int connect(uint32_t ipa, uint16_t port);
    int connect(const Cnet_address& a);
    int blocking(bool on);
    int recv(void* data, size_t size) const;
    int send(const void* data, size_t size) const;
    int recvfrom(void* data, size_t size, sockaddr* a, socklen_t* a_size) const;
    int sendto(const void* data, size_t size, const sockaddr* a, socklen_t a_size) const;
    // `from` is nothing when the sender's family is neither IPv4 nor IPv6.
    int recvfrom(void* data, size_t size, Cnet_address& from) const;
    int sendto(const void* data, size_t size, const Cnet_address& to) const;
    // SO_REUSEADDR, so a restarted engine can bind its listeners at once.
    int reuse_address(bool on);
    // IPV6_V6ONLY: an IPv6 socket that leaves IPv4 to a socket of its own.
    int v6_only(bool on);
    int setsockopt(int level, int name, const void* value, socklen_t size);
    // Local address of the socket (getsockname), null-filled on failure.
    sockaddr_in local_address() const;
    // Local address of a socket of either family; nothing on failure.
    Cnet_address local_endpoint() const;
    // Remote address of a connected socket (getpeername); nothing on failure.
    Cnet_address remote_endpoint() const;

    static int last_error();
    // True for the codes that mean "nothing more for now" on a non-blocking
    // socket: EAGAIN/EWOULDBLOCK, and EINPROGRESS from connect.
    static bool would_block(int error);

private:
    struct Crecord;
    void release();
    Crecord* record_ = nullptr;
};

// Blocking host lookup; INADDR_NONE (0xffffffff) when the name does not
// resolve to an IPv4 address. Dotted addresses resolve without a lookup.
uint32_t get_host(const std::string& name);
// Name of an errno value ("ECONNRESET", "EWOULDBLOCK", ...), else the code in decimal.
std::string error_name(int code);
