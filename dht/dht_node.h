#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dht/krpc.h"
#include "dht/lookup.h"
#include "dht/node_id.h"
#include "dht/peer_store.h"
#include "dht/routing_table.h"
#include "dht/tokens.h"
#include "foundation/net_address.h"

// The DHT node of one address family (BEP 5; BEP 32 keeps IPv4 and IPv6
// apart): it answers queries, keeps its routing table, runs lookups and
// stores announced peers. It owns no socket and reads no clock: datagrams
// come in through `receive`, go out through the send function, and every
// call is given the monotonic time in milliseconds, so tests drive it with
// a fake network and clock.
class Cdht_node {
public:
    using Csend = std::function<void(const Cnet_address& to, std::string_view datagram)>;

    // A query unanswered this long failed.
    static constexpr int64_t query_timeout_ms = 3000;
    // Queries of ours waiting for an answer, at most.
    static constexpr size_t max_transactions = 512;
    // What we answer: per address and per second, and in all per second.
    static constexpr int per_address_rate = 20;
    static constexpr int global_rate = 1000;
    static constexpr size_t rate_addresses = 4096;
    // Running lookups, at most.
    static constexpr size_t max_lookups = 64;
    // A bootstrap that found nobody is tried again after this, doubling to 10 minutes.
    static constexpr int64_t bootstrap_retry_ms = 30 * 1000;

    struct Cstats {
        uint64_t datagrams_in = 0;
        uint64_t datagrams_out = 0;
        uint64_t bytes_in = 0;
        uint64_t bytes_out = 0;
        uint64_t dropped = 0;      // not KRPC, or an answer we did not wait for
        uint64_t rate_limited = 0; // queries left unanswered by the limits
        uint64_t queries_answered = 0;
    };

    Cdht_node(int family, const Cnode_id& id, Csend send, int64_t now);

    int family() const { return family_; }
    const Cnode_id& id() const { return table_.own_id(); }
    Crouting_table& table() { return table_; }
    const Crouting_table& table() const { return table_; }
    Cpeer_store& store() { return store_; }
    const Cstats& stats() const { return stats_; }
    size_t lookups() const { return lookups_.size(); }

    void receive(std::string_view datagram, const Cnet_address& from, int64_t now);
    // Timeouts, lookups, refreshes, pings, expiry and bootstrap retries.
    void tick(int64_t now);

    // Where to start when the table is empty (host:port resolved by the caller).
    void set_bootstrap(std::vector<Cnet_address> nodes) { bootstrap_ = std::move(nodes); }
    // A node that says it runs a DHT (a peer's PORT message, a saved one):
    // pinged, and kept when it answers.
    void add_contact(const Cnet_address& address, int64_t now);
    // A saved node: into the table as questionable, so that it is used and checked.
    void add_saved(const Cnode_id& id, const Cnet_address& address, int64_t now);
    // The address others see us at (a setting, or what enough nodes
    // reported): the id is made anew to fit it (BEP 42) when it does not.
    void set_external_address(const Cnet_address& address, int64_t now);
    const Cnet_address& external_address() const { return external_; }

    // Looks for the peers of `info_hash`; `found` gets each batch of new
    // ones, `done` the lookup when it ends. With `announce_port` (not 0) the
    // nearest nodes are told we have it. The lookup's number.
    int get_peers(const Cnode_id& info_hash, int announce_port,
                  std::function<void(const std::vector<Cnet_address>&)> found,
                  std::function<void(const Clookup&)> done, int64_t now);
    // A find_node lookup of `target` (our own id to join the network).
    int find_node(const Cnode_id& target, int64_t now,
                  std::function<void(const Clookup&)> done = {});
    // Called with the number of nodes that answered each bootstrap (0: none).
    std::function<void(size_t answers)> on_bootstrap;

private:
    struct Ctransaction {
        Cnet_address to;
        std::string method;
        int lookup = 0; // 0: none
        int64_t sent = 0;
        bool slow = false; // the lookup stopped waiting for it
    };
    struct Crate {
        int64_t second = 0;
        int count = 0;
    };

    void send(const Cnet_address& to, const std::string& datagram);
    bool query(const Cnet_address& to, const std::string& method, Cbencode_value args, int lookup,
               int64_t now);
    void answer(const krpc::Cmessage& m, const Cnet_address& from, int64_t now);
    void take_response(const krpc::Cmessage& m, const Cnet_address& from, int64_t now);
    bool allowed(const Cnet_address& from, int64_t now);
    void note_seen_at(const Cnet_address& seen_at, const Cnet_address& reporter, int64_t now);
    Clookup* lookup(int number);
    int start_lookup(const Cnode_id& target, bool get_peers, int64_t now);
    void step_lookups(int64_t now);
    void finish(Clookup& l, int64_t now);
    void bootstrap(int64_t now);
    std::string nodes_of(const Cnode_id& target, int64_t now) const;
    const char* nodes_key() const { return family_ == AF_INET6 ? "nodes6" : "nodes"; }
    Cbencode_value with_id() const;

    int family_;
    Csend send_;
    Crouting_table table_;
    Cdht_tokens tokens_;
    Cpeer_store store_;
    Cstats stats_;
    std::vector<Cnet_address> bootstrap_;
    int64_t next_bootstrap_ = 0;
    int64_t bootstrap_wait_ = bootstrap_retry_ms;
    bool bootstrapping_ = false;
    uint16_t next_transaction_;
    std::unordered_map<uint16_t, Ctransaction> transactions_;
    std::list<Clookup> lookups_;
    int next_lookup_ = 1;
    std::unordered_map<Cnet_address, Crate> rates_;
    Crate global_rate_;
    int64_t last_maintenance_ = 0;
    Cnet_address external_;
    // Addresses nodes said they saw us at, and by whom (bounded).
    std::map<Cnet_address, std::vector<Cnet_address>> seen_at_votes_;
};
