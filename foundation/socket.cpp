#include "foundation/socket.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct Csocket::Crecord {
    int handle;
    std::atomic<int32_t> count;
};

namespace {

sockaddr_in make_address(uint32_t ipa, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipa;
    a.sin_port = port;
    return a;
}

// The socket calls take and return int sizes; clamp so a huge size cannot
// turn into a negative count.
size_t io_size(size_t size) {
    return size > INT_MAX ? INT_MAX : size;
}

} // namespace

Csocket::Csocket(int handle) {
    if (handle >= 0)
        record_ = new Crecord{handle, 1};
}

Csocket::Csocket(const Csocket& other) : record_(other.record_) {
    if (record_)
        record_->count.fetch_add(1, std::memory_order_relaxed);
}

Csocket& Csocket::operator=(const Csocket& other) {
    if (record_ == other.record_)
        return *this;
    if (other.record_)
        other.record_->count.fetch_add(1, std::memory_order_relaxed);
    release();
    record_ = other.record_;
    return *this;
}

Csocket::~Csocket() {
    release();
}

void Csocket::release() {
    if (!record_)
        return;
    if (record_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Keep errno: a caller may be about to read the error of the call
        // that made it drop this socket.
        int saved = errno;
        ::close(record_->handle);
        errno = saved;
        delete record_;
    }
    record_ = nullptr;
}

int Csocket::handle() const {
    return record_ ? record_->handle : -1;
}

Csocket& Csocket::open(int type, bool blocking) {
    // Close-on-exec so a child process never inherits engine sockets; the
    // non-blocking mode is set atomically with the creation.
    int flags = SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
    *this = Csocket(::socket(AF_INET, type | flags, 0));
    return *this;
}

Csocket& Csocket::open_family(int family, int type, bool blocking) {
    int flags = SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
    *this = Csocket(::socket(family, type | flags, 0));
    return *this;
}

void Csocket::close() {
    release();
}

int Csocket::bind(uint32_t ipa, uint16_t port) {
    sockaddr_in a = make_address(ipa, port);
    return ::bind(handle(), reinterpret_cast<const sockaddr*>(&a), sizeof(a));
}

int Csocket::bind(const Cnet_address& a) {
    return ::bind(handle(), a.sockaddr_ptr(), a.sockaddr_size());
}

int Csocket::listen() {
    return ::listen(handle(), SOMAXCONN);
}

int Csocket::connect(uint32_t ipa, uint16_t port) {
    sockaddr_in a = make_address(ipa, port);
    return ::connect(handle(), reinterpret_cast<const sockaddr*>(&a), sizeof(a));
}

int Csocket::connect(const Cnet_address& a) {
    return ::connect(handle(), a.sockaddr_ptr(), a.sockaddr_size());
}

int Csocket::blocking(bool on) {
    int non_blocking = on ? 0 : 1;
    return ioctl(handle(), FIONBIO, &non_blocking);
}

int Csocket::recv(void* data, size_t size) const {
    return static_cast<int>(::recv(handle(), data, io_size(size), 0));
}

int Csocket::send(const void* data, size_t size) const {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE instead of SIGPIPE.
    return static_cast<int>(::send(handle(), data, io_size(size), MSG_NOSIGNAL));
}

int Csocket::recvfrom(void* data, size_t size, sockaddr* a, socklen_t* a_size) const {
    return static_cast<int>(::recvfrom(handle(), data, io_size(size), 0, a, a_size));
}

int Csocket::sendto(const void* data, size_t size, const sockaddr* a, socklen_t a_size) const {
    return static_cast<int>(::sendto(handle(), data, io_size(size), MSG_NOSIGNAL, a, a_size));
}

int Csocket::recvfrom(void* data, size_t size, Cnet_address& from) const {
    sockaddr_storage a{};
    socklen_t a_size = sizeof(a);
    int r = recvfrom(data, size, reinterpret_cast<sockaddr*>(&a), &a_size);
    from = r >= 0 ? Cnet_address::from_sockaddr(reinterpret_cast<const sockaddr*>(&a), a_size)
                  : Cnet_address();
    return r;
}

int Csocket::sendto(const void* data, size_t size, const Cnet_address& to) const {
    return sendto(data, size, to.sockaddr_ptr(), to.sockaddr_size());
}

int Csocket::v6_only(bool on) {
    int value = on ? 1 : 0;
    return setsockopt(IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof(value));
}

int Csocket::reuse_address(bool on) {
    int value = on ? 1 : 0;
    return setsockopt(SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

int Csocket::setsockopt(int level, int name, const void* value, socklen_t size) {
    return ::setsockopt(handle(), level, name, value, size);
}

sockaddr_in Csocket::local_address() const {
    sockaddr_in a{};
    socklen_t size = sizeof(a);
    if (getsockname(handle(), reinterpret_cast<sockaddr*>(&a), &size) != 0 || size != sizeof(a) ||
        a.sin_family != AF_INET)
        a = sockaddr_in{};
    return a;
}

Cnet_address Csocket::local_endpoint() const {
    sockaddr_storage a{};
    socklen_t size = sizeof(a);
    if (getsockname(handle(), reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return {};
    return Cnet_address::from_sockaddr(reinterpret_cast<const sockaddr*>(&a), size);
}

Cnet_address Csocket::remote_endpoint() const {
    sockaddr_storage a{};
    socklen_t size = sizeof(a);
    if (getpeername(handle(), reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return {};
    return Cnet_address::from_sockaddr(reinterpret_cast<const sockaddr*>(&a), size);
}

int Csocket::last_error() {
    return errno;
}

bool Csocket::would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

uint32_t get_host(const std::string& name) {
    in_addr a{};
    if (inet_pton(AF_INET, name.c_str(), &a) == 1)
        return a.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return INADDR_NONE;
    uint32_t ipa = INADDR_NONE;
    if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in))
        ipa = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return ipa;
}

std::string error_name(int code) {
    switch (code) {
    case EWOULDBLOCK: // the same value as EAGAIN
        return "EWOULDBLOCK";
    case EINPROGRESS:
        return "EINPROGRESS";
    case EALREADY:
        return "EALREADY";
    case ENOTSOCK:
        return "ENOTSOCK";
    case EDESTADDRREQ:
        return "EDESTADDRREQ";
    case EMSGSIZE:
        return "EMSGSIZE";
    case EPROTOTYPE:
        return "EPROTOTYPE";
    case ENOPROTOOPT:
        return "ENOPROTOOPT";
    case EPROTONOSUPPORT:
        return "EPROTONOSUPPORT";
    case ESOCKTNOSUPPORT:
        return "ESOCKTNOSUPPORT";
    case EOPNOTSUPP:
        return "EOPNOTSUPP";
    case EPFNOSUPPORT:
        return "EPFNOSUPPORT";
    case EAFNOSUPPORT:
        return "EAFNOSUPPORT";
    case EADDRINUSE:
        return "EADDRINUSE";
    case EADDRNOTAVAIL:
        return "EADDRNOTAVAIL";
    case ENETDOWN:
        return "ENETDOWN";
    case ENETUNREACH:
        return "ENETUNREACH";
    case ENETRESET:
        return "ENETRESET";
    case ECONNABORTED:
        return "ECONNABORTED";
    case ECONNRESET:
        return "ECONNRESET";
    case ENOBUFS:
        return "ENOBUFS";
    case EISCONN:
        return "EISCONN";
    case ENOTCONN:
        return "ENOTCONN";
    case ESHUTDOWN:
        return "ESHUTDOWN";
    case ETOOMANYREFS:
        return "ETOOMANYREFS";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case ECONNREFUSED:
        return "ECONNREFUSED";
    case ELOOP:
        return "ELOOP";
    case ENAMETOOLONG:
        return "ENAMETOOLONG";
    case EHOSTDOWN:
        return "EHOSTDOWN";
    case EHOSTUNREACH:
        return "EHOSTUNREACH";
    case ENOTEMPTY:
        return "ENOTEMPTY";
    case EUSERS:
        return "EUSERS";
    case EDQUOT:
        return "EDQUOT";
    case ESTALE:
        return "ESTALE";
    case EREMOTE:
        return "EREMOTE";
    }
    char d[16];
    std::snprintf(d, sizeof(d), "%d", code);
    return d;
}
