#include <cerrno>

#include <sys/socket.h>

#include "engine/server.h"
#include "foundation/socket.h"
#include "tracker/tracker_client.h"
#include "tracker/udp_tracker.h"
#if HARVANE_HAVE_PEER
#include "peer/handshake_link.h"
#include "peer/peer_link.h"
#endif

// Where the server meets the peer and tracker subsystems: the links it makes
// for torrents and for the peer listener, the torrents' tracker clients, and
// the built-in UDP tracker. Built without the peer subsystem, incoming peer
// connections are closed at once and torrents open no links.

namespace {

class Cbuilt_in_udp_tracker : public Cudp_tracker_hook {
public:
    void serve(const Csocket& socket) override { tracker_.receive(socket); }

private:
    Cudp_tracker tracker_;
};

#if HARVANE_HAVE_PEER
class Chandshake_slot : public Cserver_link {
public:
    // Both callbacks keep a reference to the server and the first also keeps this slot's address,
    // so the server must outlive the slot and the slot must stay where it was built. The head must
    // hold at least 28 bytes, or substr() throws.
    Chandshake_slot(Cserver& server, const sockaddr_in& remote, const Csocket& socket)
        : link_(
              [&server, this](std::string_view head, const sockaddr_in& from, const Csocket& s) {
                  // Bytes 28 to 47 of the handshake name the torrent.
                  server.attach(head.substr(28, 20), head, from, s);
                  // Set whatever attach() returns, so a handshake that no torrent takes ends the
                  // slot as well.
                  attached_ = true;
              },
              remote, socket) {
        link_.set_encryption(server.encryption(), [&server](std::string_view req2) {
            return server.find_obfuscated_hash(req2);
        });
    }

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override {
        return link_.pre_select(read, write, error);
    }
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override {
        link_.post_select(read, write, error);
    }
    bool closed() const override { return attached_ || link_.closed(); }

private:
    Chandshake_link link_;
    bool attached_ = false;
};
#endif

} // namespace

std::unique_ptr<Cserver_link> Cserver::make_handshake_link(const sockaddr_in& remote,
                                                           const Csocket& socket) {
#if HARVANE_HAVE_PEER
    return std::make_unique<Chandshake_slot>(*this, remote, socket);
#else
    return nullptr;
#endif
}

std::unique_ptr<Cpeer_link_base> Cserver::make_outgoing_link(Ctorrent& torrent, uint32_t ipa,
                                                             uint16_t port) {
#if HARVANE_HAVE_PEER
    return std::make_unique<Cpeer_link>(torrent, ipa, port, bind_ipa_);
#else
    return nullptr;
#endif
}

// Returns null when the link refuses the handshake, and the link just made is destroyed with it;
// callers must check before use.
std::unique_ptr<Cpeer_link_base> Cserver::make_incoming_link(Ctorrent& torrent,
                                                             std::string_view handshake,
                                                             const sockaddr_in& remote,
                                                             const Csocket& socket) {
#if HARVANE_HAVE_PEER
    auto link = std::make_unique<Cpeer_link>(torrent, remote, socket);
    if (!link->accept_handshake(handshake))
        return nullptr;
    return link;
#else
    return nullptr;
#endif
}

std::unique_ptr<Ctracker_client_base> Cserver::make_tracker_client(Ctorrent& torrent) {
    // The client gets a pointer to the server's own accounts, the same object that set_trackers()
    // reads into.
    return std::make_unique<Ctracker_client>(torrent, &tracker_accounts_);
}

std::unique_ptr<Cudp_tracker_hook> Cserver::make_udp_tracker() {
    return std::make_unique<Cbuilt_in_udp_tracker>();
}

void Cserver::serve_udp_tracker(const Csocket& socket) {
    // Without a tracker object nothing is read here, so waiting datagrams stay on the socket.
    if (udp_tracker_)
        udp_tracker_->serve(socket);
}
