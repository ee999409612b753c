#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/net_address.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"

// Local service discovery: announces the torrents we run to the multicast
// group of the local network, and hears the announces of other clients
// there. Driven by the engine's loop: `handles` before the wait, `receive`
// after it, `want` for every torrent that should be announced. IPv4 only
// (239.192.152.143:6771).
class Clocal_discovery {
public:
    using Clock = std::chrono::steady_clock;

    struct Cfound {
        std::string info_hash;
        Cnet_address peer;
    };

    static constexpr uint16_t group_port = 6771;
    // A torrent is announced at most this often.
    static constexpr auto announce_interval = std::chrono::minutes(5);
    // Datagrams read per call to `receive`, so a flood cannot hold the loop.
    static constexpr int datagrams_per_receive = 64;

    Clocal_discovery();

    // Joins the group on every up, multicast-capable IPv4 interface, or only
    // on the one holding `bind` when that is an IPv4 address. `port` is the
    // group's port (6771; tests may pick another). False, with `error()`
    // saying why, when no socket or no membership could be had.
    bool open(const Cnet_address& bind, uint16_t port = group_port);
    void close();
    bool is_open() const { return socket_.handle() >= 0; }
    const std::string& error() const { return error_; }

    // The peer port our announces name.
    void peer_port(uint16_t port) { peer_port_ = port; }
    // Announces the torrent now if it was not announced in the last 5
    // minutes; true when it did.
    bool want(const std::string& info_hash, Clock::time_point now);
    // Forgets torrents that were not wanted for two intervals.
    void prune(Clock::time_point now);

    void handles(Csocket_set& read) const;
    // Announces of others read since the last call (our own are skipped).
    std::vector<Cfound> receive(const Csocket_set& read);

    // Counters for the status.
    int64_t sent() const { return sent_; }
    int64_t received() const { return received_; }

private:
    void announce(const std::string& info_hash);

    struct Cwanted {
        Clock::time_point announced;
        Clock::time_point wanted;
    };
    Csocket socket_;
    std::vector<uint32_t> interfaces_; // IPv4 addresses, network order
    uint16_t port_ = group_port;
    uint16_t peer_port_ = 0;
    std::string cookie_;
    std::string error_;
    std::map<std::string, Cwanted> wanted_;
    int64_t sent_ = 0;
    int64_t received_ = 0;
};
