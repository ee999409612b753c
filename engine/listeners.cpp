#include "engine/listeners.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

uint32_t loopback_ipa() {
    return htonl(INADDR_LOOPBACK);
}

int Clisteners::open() {
    peer.open(SOCK_STREAM);
    admin.open(SOCK_STREAM);
    tracker.open(SOCK_DGRAM);
    if (peer < 0 || admin < 0 || tracker < 0)
        return 1;
    // A restarted engine gets its TCP ports back at once, even while old
    // connections linger in TIME_WAIT. Not on UDP, where it would let two
    // sockets share one port.
    peer.reuse_address(true);
    admin.reuse_address(true);
    return 0;
}

int Clisteners::bind_moving(Csocket& s, uint32_t ipa, std::atomic<int>& port) {
    // A setting of 65536 or more is never tried: say so, rather than leave
    // whatever an earlier call put in errno (maybe nothing at all). Running
    // past 65535 keeps the EADDRINUSE of the last port tried.
    errno = EADDRNOTAVAIL;
    while (port < 65536) {
        if (s.bind(ipa, htons(static_cast<uint16_t>(port.load()))) == 0) {
            if (port == 0)
                port = ntohs(s.local_address().sin_port);
            return 0;
        }
        if (Csocket::last_error() != EADDRINUSE)
            return 1;
        port++;
    }
    return 1;
}

Csocket Clisteners::make(int type, uint32_t ipa, int port) {
    Csocket s;
    if (port < 0 || port >= 65536 || s.open(type) < 0)
        return Csocket();
    if (type == SOCK_STREAM)
        s.reuse_address(true);
    if (s.bind(ipa, htons(static_cast<uint16_t>(port))) != 0)
        return Csocket();
    if (type == SOCK_STREAM && s.listen() != 0)
        return Csocket();
    return s;
}

void Clisteners::close() {
    peer.close();
    admin.close();
    tracker.close();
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
