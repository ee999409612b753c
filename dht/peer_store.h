#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dht/node_id.h"
#include "foundation/net_address.h"

// The peers others announced to us, by info hash, each kept for 30 minutes
// from its last announce. Bounded: so many peers per hash and in all; when
// full, an announce of a new peer is dropped (the ones already kept stay
// until they expire).
class Cpeer_store {
public:
    static constexpr int64_t keep_ms = 30 * 60 * 1000;

    explicit Cpeer_store(size_t total_limit = 200000, size_t per_hash_limit = 1000,
                         size_t hash_limit = 20000)
        : total_limit_(total_limit), per_hash_limit_(per_hash_limit), hash_limit_(hash_limit) {}

    void announce(const Cnode_id& info_hash, const Cnet_address& peer, int64_t now);
    // Up to `count` peers of `info_hash`, a different selection each time
    // when there are more.
    std::vector<Cnet_address> peers(const Cnode_id& info_hash, size_t count, int64_t now);
    // Drops what expired (a share of the table per call, so it stays cheap).
    void expire(int64_t now);
    size_t size() const { return total_; }
    size_t hashes() const { return by_hash_.size(); }

private:
    struct Centry {
        Cnet_address peer;
        int64_t expires;
    };
    struct Chash {
        size_t operator()(const Cnode_id& id) const {
            size_t h;
            __builtin_memcpy(&h, id.bytes.data(), sizeof h);
            return h;
        }
    };
    std::unordered_map<Cnode_id, std::vector<Centry>, Chash> by_hash_;
    size_t total_ = 0;
    size_t total_limit_;
    size_t per_hash_limit_;
    size_t hash_limit_;
    size_t rotation_ = 0;
};
