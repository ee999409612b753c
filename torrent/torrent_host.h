#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <netinet/in.h>

#include "torrent/encryption_mode.h"

class Calert;
class Cnet_address;
class Csocket;
class Ctorrent;
class Cpeer_link_base;
class Ctracker_client_base;

// What a torrent needs from the engine that owns it. The server implements
// it; tests use a fake. Every call happens on the engine thread (or under the
// server's lock). Addresses and ports are in network byte order.
class Ctorrent_host {
public:
    virtual ~Ctorrent_host() = default;

    // Seeding ratio setting; 0 means never pause a complete torrent.
    virtual int seeding_ratio() const = 0;
    // True when new outgoing peer links may be opened (the peer limit).
    virtual bool accepting_peers() const = 0;
    // Most links of one torrent, incoming and outgoing; 0 for no limit.
    virtual int peer_limit_per_torrent() const { return 0; }
    // The user's public IPv4 address, 0 when none.
    virtual uint32_t public_ipa() const = 0;
    // The port the peer listener is bound to (host order).
    virtual int bound_peer_port() const = 0;
    // The "End mode" setting, for request scheduling.
    virtual bool end_mode() const = 0;
    // The encryption setting (encryption_mode).
    virtual int encryption() const { return encryption_prefer; }
    // The address (network order) that outgoing peer and tracker connections
    // leave from; 0 for any.
    virtual uint32_t bind_ipa() const { return 0; }
    // Adds an alert to the server's own log: for what the user must see after
    // the torrent itself is gone (its data deleted outright when it closed).
    // Ignored unless overridden.
    virtual void alert(const Calert&) {}
    // True when received blocks are written and completed pieces verified on
    // worker threads (the torrent collects the results in its pre_select /
    // post_select); false writes and verifies them inside write_block.
    virtual bool verify_in_background() const { return false; }
    // The torrent, known by its info hash alone, took its info dictionary
    // from its peers: its files and pieces are known, its storage is not
    // open (left is -1) and nothing is downloaded until it is.
    virtual void info_received(Ctorrent&) {}
    // A remote said it is interested, or no longer is, or an unchoked link
    // closed: the engine gives free upload slots to the interested, or takes
    // them back, before its next choke step.
    virtual void remote_interest_changed() {}
    // Ends the engine loop's current wait. Unlike every other call here it
    // comes from a worker thread (the hash pool, the block writer), without
    // the server's lock.
    virtual void wake() {}
    // The DHT: the port our node listens on (host order, 0 when none runs),
    // and a node a peer's PORT message named.
    virtual int dht_port() const { return 0; }
    virtual void dht_node_hint(const Cnet_address&) {}

    // A new outgoing link (state 1) of `torrent` to ipa:port. Null when none
    // can be made; the torrent then forgets the address.
    virtual std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent& torrent, uint32_t ipa,
                                                                uint16_t port) = 0;
    // A new incoming link (state 4) of `torrent` on `socket`, given the 48
    // handshake bytes already received. The link checks them and queues its own
    // handshake; null when the check fails (the connection is dropped).
    virtual std::unique_ptr<Cpeer_link_base> make_incoming_link(Ctorrent& torrent,
                                                                std::string_view handshake,
                                                                const sockaddr_in& remote,
                                                                const Csocket& socket) = 0;
    // The tracker client of `torrent`, made when the torrent is constructed:
    // it may keep the reference but must not read the torrent yet (its
    // metainfo is not filled in). Null for none.
    virtual std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent& torrent) = 0;
};
