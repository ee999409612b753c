#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <netinet/in.h>

#include "foundation/alert.h"
#include "foundation/clock.h"
#include "foundation/net_address.h"
#include "tracker/udp_swarm.h"

class Csocket;

// The engine's own UDP tracker (connect, announce, scrape), held in memory.
// The server owns one and, when one of its tracker sockets (IPv4, IPv6 or
// dual-stack) is readable, calls receive(); everything runs on the engine
// thread. The two families' swarms are kept apart: an announce over IPv6
// stores an IPv6 peer and is answered with IPv6 peers (18 bytes each), one
// over IPv4 with IPv4 peers; a scrape counts the sender's family.
class Cudp_tracker {
public:
    static constexpr int32_t interval = 1800;
    static constexpr int32_t peer_lifetime = interval * 3 / 2;
    static_assert(peer_lifetime < Cudp_swarm::max_age);
    static constexpr int32_t clean_interval = 60;
    // Largest reply: 20 + 200 peers of 6 bytes, or 8 + 101 scrape records of 12.
    static constexpr size_t max_reply_size = 1220;
    // IPv6 announces get at most this many peers (18 bytes each), so that a
    // reply fits the smallest IPv6 link (1280 bytes) unfragmented.
    static constexpr size_t max_peers6_sent = 66;
    static_assert(20 + max_peers6_sent * 18 <= max_reply_size);
    // receive() answers at most this many datagrams per call, so one busy
    // socket cannot hold up the rest of the loop.
    static constexpr int max_datagrams_per_receive = 4096;

    using t_info_hash = std::array<unsigned char, 20>;

    explicit Cudp_tracker(int32_t now = static_cast<int32_t>(monotonic_seconds()));
    Cudp_tracker(const Cudp_tracker&) = delete;
    Cudp_tracker& operator=(const Cudp_tracker&) = delete;
    ~Cudp_tracker();

    // Enlarges the socket's buffers so that bursts wait in the kernel while the
    // loop is busy. receive() does it for a socket it has not seen; the server
    // calls it as soon as it binds a new tracker socket.
    void prepare_socket(const Csocket& socket);
    // Reads and answers the datagrams waiting on the (non-blocking) tracker
    // socket, in batches; returns how many were read. Errors end it quietly.
    int receive(const Csocket& socket, int32_t now = static_cast<int32_t>(monotonic_seconds()));

    // Answers one datagram from `from`: writes the reply (at most
    // max_reply_size bytes) and returns its size, or 0 for no reply.
    size_t handle(const unsigned char* data, size_t size, const sockaddr_in& from, int32_t now,
                  unsigned char* reply);
    size_t handle(const unsigned char* data, size_t size, const Cnet_address& from, int32_t now,
                  unsigned char* reply);

    // Removes the peers not heard from for peer_lifetime seconds, and the
    // swarms left without peers.
    void expire(int32_t now);
    // The connection id a sender at `ipa` (network order) must present.
    uint64_t connection_id(uint32_t ipa) const;
    // The same for a sender of either family (its port aside).
    uint64_t connection_id(const Cnet_address& sender) const;

    // Bounds on what anyone can make it hold. At `max_swarms` an announce of
    // a new torrent is answered with an error; at `max_peers` (all swarms
    // together) new peers get an answer but are not stored.
    static constexpr size_t default_max_swarms = 100000;
    static constexpr size_t default_max_peers = 1000000;
    void limits(size_t max_swarms, size_t max_peers) {
        max_swarms_ = max_swarms;
        max_peers_ = max_peers;
    }
    // Announces taken from one address (an IPv6 sender: its /64, the least
    // a host is given): `burst` at once, then `per_second`; the others get no
    // answer. 0 takes every announce. Loopback senders are not limited (they
    // are this machine, and the load benchmark).
    static constexpr int default_announces_per_second = 20;
    static constexpr int default_announce_burst = 200;
    void announce_rate(int per_second, int burst) {
        per_second_ = per_second;
        burst_ = burst;
        buckets_.clear();
    }
    // Announces refused since construction: swarm limit, peer limit, rate.
    uint64_t refused_swarms() const { return refused_swarms_; }
    uint64_t refused_peers() const { return refused_peers_; }
    uint64_t refused_rate() const { return refused_rate_; }

    // A torrent's IPv4 and IPv6 swarms; null when it has none.
    const Cudp_swarm* swarm(std::string_view info_hash) const;
    const Cudp_swarm6* swarm6(std::string_view info_hash) const;
    // Swarms of both families (the limit counts them together).
    size_t swarm_count() const { return swarms_.size() + swarms6_.size(); }
    size_t peer_count() const { return peers_; }
    // The most swarms that share one bucket of the hash map.
    size_t longest_bucket() const;
    // Counters since construction.
    uint64_t datagrams_received() const { return received_; }
    uint64_t replies_sent() const { return sent_; }

private:
    struct Chash {
        size_t operator()(const t_info_hash& h) const;
    };
    template <class S> using t_swarms = std::unordered_map<t_info_hash, S, Chash>;
    template <class S>
    size_t announce(t_swarms<S>& swarms, const unsigned char* data, const Cnet_address& sender,
                    int32_t now, unsigned char* reply);
    template <class S>
    size_t scrape(const t_swarms<S>& swarms, const unsigned char* data, size_t size,
                  unsigned char* reply);
    uint32_t random_below(uint32_t n);
    // Picks min(count, n) of the first `count` candidates into `picked` (room
    // for 200), in random order; or, with fewer candidates than n, returns
    // false and picks none (the caller sends them all).
    bool pick(size_t count, size_t n, uint32_t* picked);
    bool take_announce(const Cnet_address& sender, int32_t now);
    size_t error_reply(const unsigned char* data, const char* text, unsigned char* reply);

    // Tokens of one sender's announces.
    struct Cbucket {
        int32_t time;
        int32_t tokens;
    };
    // Senders remembered at once; when more come, every bucket is forgotten
    // (the swarm and peer limits still bound the memory).
    static constexpr size_t max_buckets = 65536;

    t_swarms<Cudp_swarm> swarms_;
    t_swarms<Cudp_swarm6> swarms6_;
    // IPv4 senders under their address, IPv6 ones under their /64 (never
    // ffff:ffff::/32, a multicast prefix, which keeps IPv4 keys apart).
    std::unordered_map<uint64_t, Cbucket> buckets_;
    size_t peers_ = 0; // in every swarm
    size_t max_swarms_ = default_max_swarms;
    size_t max_peers_ = default_max_peers;
    int per_second_ = default_announces_per_second;
    int burst_ = default_announce_burst;
    uint64_t refused_swarms_ = 0;
    uint64_t refused_peers_ = 0;
    uint64_t refused_rate_ = 0;
    uint64_t cid_base_;
    int32_t last_clean_ = 0;
    uint64_t random_state_[2];
    void* digest_ = nullptr;    // reused SHA-1 context
    void* digest_md_ = nullptr; // the fetched SHA-1 method
    // The sockets whose buffers were enlarged, the latest first (an IPv4 and
    // an IPv6 one may take turns).
    int tuned_sockets_[2] = {-1, -1};
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
};
