#include <cerrno>

#include <sys/socket.h>

#include "engine/server.h"
#include "foundation/socket.h"

// Where the server meets the peer and tracker subsystems: the links it makes
// for torrents and for the peer listener, the torrents' tracker clients, and
// the built-in UDP tracker. Until those subsystems are wired in, incoming
// peer connections are closed at once, torrents open no links, announce
// nowhere, and datagrams on the tracker port are read and dropped.

namespace {

class Cdiscarding_udp_tracker : public Cudp_tracker_hook {
public:
    void serve(const Csocket& socket) override {
        char datagram[2048];
        for (int i = 0; i < 256; i++) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            if (socket.recvfrom(datagram, sizeof datagram, reinterpret_cast<sockaddr*>(&from),
                                &size) < 0)
                return;
        }
    }
};

} // namespace

std::unique_ptr<Cserver_link> Cserver::make_handshake_link(const sockaddr_in&, const Csocket&) {
    return nullptr;
}

std::unique_ptr<Cpeer_link_base> Cserver::make_outgoing_link(Ctorrent&, uint32_t, uint16_t) {
    return nullptr;
}

std::unique_ptr<Cpeer_link_base> Cserver::make_incoming_link(Ctorrent&, std::string_view,
                                                             const sockaddr_in&, const Csocket&) {
    return nullptr;
}

std::unique_ptr<Ctracker_client_base> Cserver::make_tracker_client(Ctorrent&) {
    return nullptr;
}

std::unique_ptr<Cudp_tracker_hook> Cserver::make_udp_tracker() {
    return std::make_unique<Cdiscarding_udp_tracker>();
}

void Cserver::serve_udp_tracker(const Csocket& socket) {
    if (udp_tracker_)
        udp_tracker_->serve(socket);
}
