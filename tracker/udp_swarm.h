#pragma once

#include <cstddef>
#include <cstdint>

#include "tracker/detail/flat_array.h"

// One peer of a built-in tracker swarm, 8 bytes: address and port in network
// order, and the time of its last announce in seconds after its swarm's base
// time (Cudp_swarm::announced()).
struct Cudp_peer {
    uint32_t ipa;
    uint16_t port;
    uint16_t seen;

    // The order peers are kept in.
    uint64_t key() const { return uint64_t(ipa) << 16 | port; }
};
static_assert(sizeof(Cudp_peer) == 8, "peers are stored by the hundred thousand");

// The peers of one torrent at the built-in tracker, one per address and port.
// They live in one array, the leechers first and then the seeders, each part
// sorted by address and port: a lookup is a binary search, and a random
// choice among the leechers or among all is a random index. Nothing is kept
// per peer but its 8 bytes, and unused capacity is given back as peers go.
class Cudp_swarm {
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
    const Cudp_peer* find(uint32_t ipa, uint16_t port) const;
    // Stores the peer at its address and port as announced at `now`, or
    // refreshes the one stored there (moving it between leechers and seeders
    // when `left` changed). A peer that is not stored yet is added only when
    // `may_add`; returns whether the peer is stored now.
    bool store(uint32_t ipa, uint16_t port, bool left, int32_t now, bool may_add = true);
    // Removes the peer at that address and port, if any (the counts follow).
    void remove(uint32_t ipa, uint16_t port);
    // Removes the peers that announced before `oldest`.
    void expire(int32_t oldest);
    size_t size() const { return peers_.size(); }
    // Bytes held for peers, used or not.
    size_t capacity_bytes() const { return peers_.capacity() * sizeof(Cudp_peer); }
    // When a stored peer last announced.
    int32_t announced(const Cudp_peer& p) const { return base_ + p.seen; }

    // Candidate i of the leechers followed by the seeders (seeders only when
    // `with_seeders`).
    size_t candidates(bool with_seeders) const {
        return with_seeders ? peers_.size() : static_cast<size_t>(leechers);
    }
    const Cudp_peer& candidate(size_t i) const { return peers_[i]; }

private:
    // Where the peer at `key` is, or would go, in the leechers (seeders
    // false) or the seeders.
    size_t position(uint64_t key, bool seeder) const;
    void erase_at(size_t i);
    bool insert_at(size_t i, const Cudp_peer& p, bool seeder);

    Cflat_array<Cudp_peer> peers_;
    int32_t base_ = 0; // the time `seen` counts from
};
