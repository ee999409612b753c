#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tracker/detail/flat_array.h"

// One IPv4 peer of a built-in tracker swarm, 8 bytes: address and port in
// network order, and the time of its last announce in seconds after its
// swarm's base time (Cudp_swarm_of::announced()).
struct Cudp_peer {
    uint32_t ipa;
    uint16_t port;
    uint16_t seen;

    // The order peers are kept in.
    uint64_t key() const { return uint64_t(ipa) << 16 | port; }
};
static_assert(sizeof(Cudp_peer) == 8, "peers are stored by the hundred thousand");

// One IPv6 peer, 20 bytes: the address bytes, then port and age as for IPv4.
struct Cudp_peer6 {
    unsigned char address[16];
    uint16_t port;
    uint16_t seen;

    struct Ckey {
        uint64_t high, low; // the address, most significant first
        uint16_t port;
        auto operator<=>(const Ckey&) const = default;
    };
    Ckey key() const {
        uint64_t h, l;
        std::memcpy(&h, address, 8);
        std::memcpy(&l, address + 8, 8);
        return {__builtin_bswap64(h), __builtin_bswap64(l), port};
    }
};
static_assert(sizeof(Cudp_peer6) == 20);

// The peers of one torrent at the built-in tracker, of one address family,
// one per address and port. They live in one array, the leechers first and
// then the seeders, each part sorted by address and port: a lookup is a
// binary search, and a random choice among the leechers or among all is a
// random index. Nothing is kept per peer but its 8 (IPv6: 20) bytes, and
// unused capacity is given back as peers go.
template <class P> class Cudp_swarm_of {
public:
    // Ages up to this many seconds can be told apart; older peers are dropped
    // when a store would not fit otherwise (a tracker's lifetime is shorter).
    static constexpr int32_t max_age = 0x8000;

    int completed = 0;
    int leechers = 0; // also where the seeders begin in the array
    int seeders = 0;
    int started = 0;
    int stopped = 0;

    // Counts an announce's event: 1 completed, 2 started, 3 stopped.
    void count_event(uint32_t event);
    // The stored peer at the address and port of `at` (its age aside).
    const P* find(const P& at) const;
    // Stores the peer at the address and port of `at` as announced at `now`,
    // or refreshes the one stored there (moving it between leechers and
    // seeders when `left` changed). A peer that is not stored yet is added
    // only when `may_add`; returns whether the peer is stored now.
    bool store(const P& at, bool left, int32_t now, bool may_add = true);
    // Removes the peer at that address and port, if any (the counts follow).
    void remove(const P& at);

    // The same for IPv4 by address and port (network order). Templates, so
    // that the IPv6 swarm's explicit instantiation leaves them out.
    template <class Q = P>
    requires std::is_same_v<Q, Cudp_peer>
    const P* find(uint32_t ipa, uint16_t port) const { return find(Q{ipa, port, 0}); }
    template <class Q = P>
    requires std::is_same_v<Q, Cudp_peer>
    bool store(uint32_t ipa, uint16_t port, bool left, int32_t now, bool may_add = true) {
        return store(Q{ipa, port, 0}, left, now, may_add);
    }
    template <class Q = P>
    requires std::is_same_v<Q, Cudp_peer>
    void remove(uint32_t ipa, uint16_t port) { remove(Q{ipa, port, 0}); }

    // Removes the peers that announced before `oldest`.
    void expire(int32_t oldest);
    size_t size() const { return peers_.size(); }
    // Bytes held for peers, used or not.
    size_t capacity_bytes() const { return peers_.capacity() * sizeof(P); }
    // When a stored peer last announced.
    int32_t announced(const P& p) const { return base_ + p.seen; }

    // Candidate i of the leechers followed by the seeders (seeders only when
    // `with_seeders`).
    size_t candidates(bool with_seeders) const {
        return with_seeders ? peers_.size() : static_cast<size_t>(leechers);
    }
    const P& candidate(size_t i) const { return peers_[i]; }

private:
    using t_key = decltype(P{}.key());
    // Where the peer at `key` is, or would go, in the leechers (seeder
    // false) or the seeders.
    size_t position(const t_key& key, bool seeder) const;
    void erase_at(size_t i);
    bool insert_at(size_t i, const P& p, bool seeder);

    Cflat_array<P> peers_;
    int32_t base_ = 0; // the time `seen` counts from
};

using Cudp_swarm = Cudp_swarm_of<Cudp_peer>;
using Cudp_swarm6 = Cudp_swarm_of<Cudp_peer6>;
extern template class Cudp_swarm_of<Cudp_peer>;
extern template class Cudp_swarm_of<Cudp_peer6>;
