#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dht/node_id.h"
#include "foundation/net_address.h"

// One iterative lookup: the nodes nearest a target, asked a few at a time,
// each answer bringing nearer ones, until the `k` nearest that still answer
// have all answered.
class Clookup {
public:
    static constexpr size_t k = 8;
    static constexpr size_t max_candidates = 100;
    static constexpr size_t max_in_flight = 4;
    static constexpr size_t max_peers = 1000;
    static constexpr int64_t longest_ms = 60 * 1000;
    static constexpr int64_t short_timeout_ms = 1000;

    struct Ccandidate {
        Cnode_id id;
        Cnet_address address;
        // slow: asked, unanswered for short_timeout_ms; no longer waited
        // for, though a late answer is still taken.
        enum t_state { fresh, asked, slow, answered, failed } state = fresh;
        bool id_known = true; // false for a bootstrap address
        std::string token;
    };

    Clookup(int number_, const Cnode_id& target_, bool get_peers_, int64_t now)
        : number(number_), target(target_), get_peers(get_peers_), started(now) {}

    const int number;
    const Cnode_id target;
    const bool get_peers;
    const int64_t started;
    int announce_port = 0; // announce_peer after a get_peers lookup, when not 0
    bool bootstrap = false;
    size_t in_flight = 0;
    size_t answers = 0;
    size_t queries = 0;
    bool finished = false;
    std::set<Cnet_address> peers_seen;
    std::function<void(const std::vector<Cnet_address>&)> found;
    std::function<void(const Clookup&)> done;

    // A node to ask (bootstrap addresses, with no id, come first).
    void add(const Cnode_id& id, const Cnet_address& address, bool id_known = true);
    // The candidates to ask now (marked asked), within the in-flight bound.
    std::vector<Ccandidate*> next(int64_t now);
    Ccandidate* find(const Cnet_address& address);
    // True once the k nearest live candidates have answered (queries to
    // farther ones may still be out), or none is left to ask, or the lookup
    // ran too long.
    bool complete(int64_t now) const;
    // The nearest candidates that answered with a token, for announce_peer.
    std::vector<const Ccandidate*> announce_targets() const;
    const std::vector<Ccandidate>& candidates() const { return candidates_; }

private:
    std::vector<Ccandidate> candidates_; // nearest first
};
