#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "foundation/net_address.h"
#include "torrent/encryption_mode.h"

class Calert;
class Ccurl_multi;
class Csocket;
class Ctorrent;
class Cpeer_link_base;
class Ctracker_client_base;

// What a torrent needs from the engine that owns it. The server implements
// it; tests use a fake. Every call happens on the engine thread (or under the
// server's lock).
class Ctorrent_host {
public:
    virtual ~Ctorrent_host() = default;

    // Seeding ratio setting; 0 means never pause a complete torrent.
    virtual int seeding_ratio() const = 0;
    // True when new outgoing peer links may be opened (the peer limit).
    virtual bool accepting_peers() const = 0;
    // Most links of one torrent, incoming and outgoing; 0 for no limit.
    virtual int peer_limit_per_torrent() const { return 0; }
    // The user's public address (IPv4 or IPv6, port 0), nothing when none.
    virtual Cnet_address public_address() const = 0;
    // Its IPv4 form for the IPv4-only wire formats (network order), 0 when
    // none or IPv6.
    uint32_t public_ipa() const { return public_address().ipv4_n(); }
    // The port the peer listener is bound to (host order).
    virtual int bound_peer_port() const = 0;
    // The "End mode" setting, for request scheduling.
    virtual bool end_mode() const = 0;
    // The encryption setting (encryption_mode).
    virtual int encryption() const { return encryption_prefer; }
    // The address (port 0) that outgoing peer and tracker connections leave
    // from; nothing for any.
    virtual Cnet_address bind_address() const { return {}; }
    // Its IPv4 form (network order), 0 when none or IPv6.
    uint32_t bind_ipa() const { return bind_address().ipv4_n(); }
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

    // A new outgoing link (state 1) of `torrent` to `remote`. Null when none
    // can be made; the torrent then forgets the address.
    virtual std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent& torrent,
                                                                const Cnet_address& remote) = 0;
    // A new incoming link (state 4) of `torrent` on `socket`, given the 48
    // handshake bytes already received. The link checks them and queues its own
    // handshake; null when the check fails (the connection is dropped).
    virtual std::unique_ptr<Cpeer_link_base> make_incoming_link(Ctorrent& torrent,
                                                                std::string_view handshake,
                                                                const Cnet_address& remote,
                                                                const Csocket& socket) = 0;
    // The tracker client of `torrent`, made when the torrent is constructed:
    // it may keep the reference but must not read the torrent yet (its
    // metainfo is not filled in). Null for none.
    virtual std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent& torrent) = 0;

    // The libcurl multi handle that the engine's HTTP transfers share
    // (tracker announces, web seeds); null gives each transfer its own.
    virtual Ccurl_multi* curl_multi() { return nullptr; }
    // The link that downloads `torrent`'s pieces from the web seed at `url`
    // (its url-list); null when there is none.
    // (Defined in torrent.cpp, where the link type is complete.)
    virtual std::unique_ptr<Cpeer_link_base> make_web_seed(Ctorrent& torrent,
                                                           const std::string& url);
};
