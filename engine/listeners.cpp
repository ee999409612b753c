#include "engine/listeners.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

uint32_t loopback_ipa() {
    return htonl(INADDR_LOOPBACK);
}

Cnet_address loopback_address(uint16_t port) {
    return Cnet_address::v4(loopback_ipa(), port);
}

namespace {

bool wants(const Cnet_address& bind, int family) {
    return bind.empty() || bind.family() == family;
}

// The address a socket of `family` binds to for `bind`.
Cnet_address bind_for(const Cnet_address& bind, int family, uint16_t port) {
    return (bind.family() == family ? bind : Cnet_address::any(family)).with_port(port);
}

// Opens `s` for `family` when the bind address allows it. A TCP socket
// takes SO_REUSEADDR: a restarted engine gets its ports back at once, even
// while old connections linger in TIME_WAIT. Not on UDP, where it would let
// two sockets share one port.
void open_one(Csocket& s, int family, int type, const Cnet_address& bind) {
    if (!wants(bind, family)) {
        s.close();
        return;
    }
    s.open_family(family, type);
    if (s < 0)
        return;
    if (family == AF_INET6)
        s.v6_only(true);
    if (type == SOCK_STREAM)
        s.reuse_address(true);
}

} // namespace

int Clisteners::open(const Cnet_address& bind) {
    open_one(peer, AF_INET, SOCK_STREAM, bind);
    open_one(peer6, AF_INET6, SOCK_STREAM, bind);
    open_one(tracker, AF_INET, SOCK_DGRAM, bind);
    open_one(tracker6, AF_INET6, SOCK_DGRAM, bind);
    admin.open(SOCK_STREAM);
    if (admin < 0 || (peer < 0 && peer6 < 0) || (tracker < 0 && tracker6 < 0))
        return 1;
    admin.reuse_address(true);
    return 0;
}

int Clisteners::bind_moving(Csocket& s, const Cnet_address& at, std::atomic<int>& port) {
    // A setting of 65536 or more is never tried: say so, rather than leave
    // whatever an earlier call put in errno (maybe nothing at all). Running
    // past 65535 keeps the EADDRINUSE of the last port tried.
    errno = EADDRNOTAVAIL;
    while (port < 65536) {
        if (s.bind(at.with_port(static_cast<uint16_t>(port.load()))) == 0) {
            if (port == 0)
                port = s.local_endpoint().port();
            return 0;
        }
        if (Csocket::last_error() != EADDRINUSE)
            return 1;
        port++;
    }
    return 1;
}

int Clisteners::bind_pair(Csocket& s4, Csocket& s6, const Cnet_address& bind,
                          std::atomic<int>& port) {
    if (s4 < 0)
        return s6 < 0 ? 1 : bind_moving(s6, bind_for(bind, AF_INET6, 0), port);
    if (bind_moving(s4, bind_for(bind, AF_INET, 0), port) != 0)
        return 1;
    if (s6 >= 0 && s6.bind(bind_for(bind, AF_INET6, static_cast<uint16_t>(port.load()))) != 0)
        s6.close();
    return 0;
}

Csocket Clisteners::make(int type, const Cnet_address& at) {
    Csocket s;
    if (at.empty() || s.open_family(at.family(), type) < 0)
        return Csocket();
    if (at.is_v6())
        s.v6_only(true);
    if (type == SOCK_STREAM)
        s.reuse_address(true);
    if (s.bind(at) != 0)
        return Csocket();
    if (type == SOCK_STREAM && s.listen() != 0)
        return Csocket();
    return s;
}

int Clisteners::make_pair(int type, const Cnet_address& bind, int port, Csocket& s4, Csocket& s6) {
    if (port < 0 || port >= 65536)
        return 1;
    auto p = static_cast<uint16_t>(port);
    s4 = wants(bind, AF_INET) ? make(type, bind_for(bind, AF_INET, p)) : Csocket();
    s6 = wants(bind, AF_INET6) ? make(type, bind_for(bind, AF_INET6, p)) : Csocket();
    // Both or the one of the bind address's family: an IPv6 listener alone
    // where IPv4 was wanted too would leave IPv4 peers out.
    if (wants(bind, AF_INET) && s4 < 0)
        return 1;
    return s4 >= 0 || s6 >= 0 ? 0 : 1;
}

void Clisteners::close() {
    peer.close();
    peer6.close();
    admin.close();
    tracker.close();
    tracker6.close();
    release_spare();
}

bool Clisteners::hold_spare() {
    if (spare_ < 0)
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return spare_ >= 0;
}

void Clisteners::release_spare() {
    if (spare_ >= 0)
        ::close(spare_);
    spare_ = -1;
}
