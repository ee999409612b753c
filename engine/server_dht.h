#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dht/dht_service.h"
#include "foundation/net_address.h"

class Cbencode_value;
class Chost_lookup;
class Csocket_set;
class Cserver;

// The engine's part of the DHT: it opens the DHT sockets on the DHT port
// (following the peer port unless set), resolves the bootstrap list, looks
// up every running torrent that is not private when it starts and every 15
// to 30 minutes after, announces it, and hands the peers found to it.
// Engine thread, under the server's lock.
class Cserver_dht {
public:
    // The public routers users start from.
    static constexpr const char* default_bootstrap =
        "router.bittorrent.com:6881,dht.transmissionbt.com:6881,router.utorrent.com:6881";

    explicit Cserver_dht(Cserver& server);
    ~Cserver_dht();

    // -1: the peer port's number; 0: off.
    void port_setting(int v) { port_setting_ = v < -1 ? -1 : v; }
    int port_setting() const { return port_setting_; }
    // The port the DHT listens on; 0 when off.
    int bound_port() const { return bound_port_; }
    // "host:port,host:port"; its entries are resolved at the next cycle.
    void set_bootstrap(const std::string& list);
    const std::string& bootstrap() const { return bootstrap_; }

    // Opens or moves the sockets as the settings say, and adds them.
    void own_handles(Csocket_set& read);
    // The bootstrap lookups' sockets.
    void pre_select(Csocket_set& read, Csocket_set& write);
    void post_select(const Csocket_set& read, const Csocket_set& write);
    void node_hint(const Cnet_address& address);

    // The saved tables: taken at load (before the sockets open), given at save.
    void load(const std::string& saved);
    std::string save() const;
    // Node count and traffic for "get status".
    Cbencode_value status() const;
    void close();

private:
    struct Cpending_host {
        std::unique_ptr<Chost_lookup> lookup;
        std::string host;
        uint16_t port = 0;
    };
    void open_if_due(int64_t now);
    void resolve_bootstrap();
    void collect_lookups();
    void look_up_torrents(int64_t now);

    Cserver& server_;
    Cdht_service service_;
    std::atomic<int> port_setting_{-1};
    std::atomic<int> bound_port_{0};
    int failed_port_ = 0; // a port that could not be opened, told once
    std::string bootstrap_;
    bool bootstrap_changed_ = true;
    std::vector<Cnet_address> bootstrap_nodes_;
    std::vector<Cpending_host> pending_hosts_;
    std::string saved_; // loaded, not yet given to the service
    // Info hash -> when its next lookup is due (monotonic ms); a lookup
    // running has its entry at the far future until it ends.
    std::map<std::string, int64_t> next_lookup_;
    int64_t last_tick_ = 0;
};
