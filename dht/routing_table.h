#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "dht/node_id.h"
#include "foundation/net_address.h"

// The routing table of one address family: buckets of up to 8 nodes by the
// number of leading bits their id shares with ours. Only the bucket that
// holds our own id splits, so the table stays near us. Times are monotonic
// milliseconds.
class Crouting_table {
public:
    static constexpr size_t bucket_size = 8;
    static constexpr size_t replacements = 8;
    // A node unheard of this long is questionable; one that failed this many
    // queries in a row is bad.
    static constexpr int64_t questionable_after_ms = 15 * 60 * 1000;
    static constexpr int bad_after_failures = 2;
    // A bucket untouched this long is refreshed with a lookup of an id in it.
    static constexpr int64_t refresh_after_ms = 15 * 60 * 1000;

    struct Cnode {
        Cnode_id id;
        Cnet_address address;
        int64_t last_heard = 0;   // a response, or a query of its own after one
        int64_t last_queried = 0; // our last query to it
        int failures = 0;
        bool responded = false; // answered a query of ours at least once
    };
    enum t_state { good, questionable, bad };

    explicit Crouting_table(const Cnode_id& own, int64_t now = 0);

    const Cnode_id& own_id() const { return own_; }
    // Starts again around a new id, keeping the nodes that fit.
    void set_own_id(const Cnode_id& id, int64_t now);

    t_state state(const Cnode& n, int64_t now) const;

    // A node was heard from: `response` when it answered one of our queries,
    // false for a query of its own. A new node takes a free place, splits
    // our bucket, replaces a bad node, or waits among the bucket's
    // replacements; the questionable nodes of a full bucket are returned in
    // `to_ping` so that the caller finds out whether they are still there.
    void heard(const Cnode_id& id, const Cnet_address& address, int64_t now, bool response,
               std::vector<Cnode>* to_ping = nullptr);
    // A query to `address` timed out: a node that fails twice is bad, and the
    // newest replacement takes its place.
    void failed(const Cnet_address& address, int64_t now);
    // Our query went to it now (for the questionable rule's pings).
    void queried(const Cnet_address& address, int64_t now);

    // Up to `count` good or questionable nodes nearest `target`.
    std::vector<Cnode> closest(const Cnode_id& target, size_t count, int64_t now) const;
    // Ids to look up, one per bucket not refreshed for refresh_after_ms; the
    // buckets count as refreshed.
    std::vector<Cnode_id> due_refreshes(int64_t now);
    // Questionable nodes not queried for a minute, at most `count`.
    std::vector<Cnode> due_pings(int64_t now, size_t count);

    size_t size() const;
    size_t good_count(int64_t now) const;
    size_t bucket_count() const { return buckets_.size(); }
    size_t replacement_count() const;
    const std::vector<Cnode>& bucket(size_t i) const { return buckets_[i].nodes; }
    // Every node, for saving.
    std::vector<Cnode> all() const;
    bool contains(const Cnet_address& address) const;

private:
    struct Cbucket {
        std::vector<Cnode> nodes;
        std::deque<Cnode> waiting; // replacements, newest last
        int64_t last_changed = 0;
    };
    size_t bucket_of(const Cnode_id& id) const;
    void split_last();
    Cnode* find(const Cnet_address& address, size_t* bucket = nullptr);

    Cnode_id own_;
    std::vector<Cbucket> buckets_;
};
