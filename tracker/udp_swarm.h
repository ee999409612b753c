#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// One peer of a built-in tracker swarm. Address and port in network order.
struct Cudp_peer {
    uint32_t ipa;
    uint16_t port;
    bool left; // its last announce had bytes left
    int32_t last_announce;
};

// The peers of one torrent at the built-in tracker, one per address. Leechers
// and seeders are kept in two arrays so that a random choice among either or
// both costs no more than the peers chosen.
class Cudp_swarm {
public:
    int completed = 0;
    int leechers = 0;
    int seeders = 0;
    int started = 0;
    int stopped = 0;

    // Counts an announce's event: 1 completed, 2 started, 3 stopped.
    void count_event(uint32_t event);
    const Cudp_peer* find(uint32_t ipa) const;
    // Stores the peer at its address, replacing one that is there (the counts
    // follow).
    void store(const Cudp_peer& p);
    // Removes the peer at that address, if any (the counts follow).
    void remove(uint32_t ipa);
    // Removes the peers that announced before `oldest`.
    void expire(int32_t oldest);
    size_t size() const { return leecher_list_.size() + seeder_list_.size(); }
    // The most peers that share one bucket of the address map.
    size_t longest_bucket() const;

    // Candidate i of the leechers followed by the seeders (seeders only when
    // `with_seeders`).
    size_t candidates(bool with_seeders) const {
        return leecher_list_.size() + (with_seeders ? seeder_list_.size() : 0);
    }
    const Cudp_peer& candidate(size_t i) const {
        return i < leecher_list_.size() ? leecher_list_[i] : seeder_list_[i - leecher_list_.size()];
    }

private:
    // Index in its list; the top bit tells the seeder list.
    static constexpr uint32_t seeder_bit = 0x80000000u;
    void erase_at(uint32_t slot);

    std::vector<Cudp_peer> leecher_list_;
    std::vector<Cudp_peer> seeder_list_;
    // Private senders choose the addresses they are stored under: hashed with
    // a secret key, so that they cannot all fall into one bucket.
    struct Cipa_hash {
        size_t operator()(uint32_t ipa) const;
    };
    std::unordered_map<uint32_t, uint32_t, Cipa_hash> slots_;
};
