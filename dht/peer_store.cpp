/*
 * Keeps announced peers in one list per info hash, with total_ counting the entries of all lists
 * so that the overall bound is checked without a walk. peers() skips expired entries, but they
 * hold their places until expire() removes them or a new announce renews them.
 */
#include "dht/peer_store.h"

#include <algorithm>

void Cpeer_store::announce(const Cnode_id& info_hash, const Cnet_address& peer, int64_t now) {
    auto i = by_hash_.find(info_hash);
    if (i == by_hash_.end()) {
        // The total is tested before the hash is added, so a full store does not gain an empty
        // list.
        if (by_hash_.size() >= hash_limit_ || total_ >= total_limit_)
            return;
        i = by_hash_.emplace(info_hash, std::vector<Centry>()).first;
    }
    for (Centry& e : i->second) {
        if (e.peer == peer) {
            e.expires = now + keep_ms;
            return;
        }
    }
    if (i->second.size() >= per_hash_limit_ || total_ >= total_limit_)
        return;
    i->second.push_back({peer, now + keep_ms});
    total_++;
}

std::vector<Cnet_address> Cpeer_store::peers(const Cnode_id& info_hash, size_t count, int64_t now) {
    std::vector<Cnet_address> out;
    auto i = by_hash_.find(info_hash);
    if (i == by_hash_.end())
        return out;
    const std::vector<Centry>& v = i->second;
    // With 10 peers, count 4 and rotation_ at 12, the walk starts at index 2 and, if none has
    // expired, returns entries 2 to 5.
    size_t start = v.size() > count ? rotation_++ % v.size() : 0;
    for (size_t k = 0; k < v.size() && out.size() < count; k++) {
        const Centry& e = v[(start + k) % v.size()];
        if (e.expires > now)
            out.push_back(e.peer);
    }
    return out;
}

void Cpeer_store::expire(int64_t now) {
    for (auto i = by_hash_.begin(); i != by_hash_.end();) {
        size_t before = i->second.size();
        std::erase_if(i->second, [&](const Centry& e) { return e.expires <= now; });
        total_ -= before - i->second.size();
        i = i->second.empty() ? by_hash_.erase(i) : std::next(i);
    }
}
