#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dht/dht_node.h"
#include "foundation/socket.h"

class Csocket_set;

// The engine's DHT: one UDP socket and one node per address family on the
// DHT port, driven by the engine's loop (its sockets join the loop's read
// set; post_select reads what came, tick runs the timers). Engine thread only.
class Cdht_service {
public:
    // Datagrams read per socket and cycle, at most: a flood cannot hold the loop.
    static constexpr int max_reads_per_cycle = 256;

    Cdht_service();
    ~Cdht_service();

    // Opens the sockets at `port` (IPv4 on `bind_v4`, network order, 0 for
    // any; IPv6 on any address, v6 only). True when at least one is open.
    bool open(int port, uint32_t bind_v4);
    void close();
    bool is_open() const { return v4_ >= 0 || v6_ >= 0; }
    int port() const { return port_; }

    void add_handles(Csocket_set& read) const;
    void post_select(const Csocket_set& read, int64_t now);
    void tick(int64_t now);

    void set_bootstrap(const std::vector<Cnet_address>& nodes);
    void add_contact(const Cnet_address& address, int64_t now);
    void set_external_address(const Cnet_address& address, int64_t now);

    // Looks for the peers of `info_hash` on every family; `found` gets each
    // batch of new peers, `done` is called once when every family's lookup
    // ended (with their answers in all).
    void get_peers(const std::string& info_hash, int announce_port,
                   std::function<void(const std::vector<Cnet_address>&)> found,
                   std::function<void(size_t answers)> done, int64_t now);

    // Nodes in the tables, and traffic, over both families.
    size_t node_count() const;
    Cdht_node::Cstats stats() const;
    std::function<void(int family, size_t answers)> on_bootstrap;

    // What is kept across starts: ids and nodes (bencoded; empty while the
    // tables are); load takes what reads of it and ignores the rest.
    std::string save() const;
    void load(std::string_view saved, int64_t now);

    Cdht_node* node(int family);

private:
    void read(const Csocket& s, Cdht_node& n, int64_t now);
    void make_nodes(int64_t now);

    Csocket v4_;
    Csocket v6_;
    int port_ = 0;
    std::unique_ptr<Cdht_node> node4_;
    std::unique_ptr<Cdht_node> node6_;
    std::vector<Cnet_address> bootstrap_;
};
