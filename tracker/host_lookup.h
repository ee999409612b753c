#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/net_address.h"

class Csocket_set;

// One asynchronous host lookup through c-ares, of IPv4 (A), IPv6 (AAAA) or
// both. Its sockets join the
// loop's sets through pre_select and it advances in post_select, so the
// engine thread never blocks on a name server. Engine thread only.
class Chost_lookup {
public:
    enum t_status { ls_pending, ls_done, ls_failed };

    // Starts the lookup, its queries sent from `bind_ipa` (network order, 0
    // for any). A dotted address is done at once without a lookup.
    explicit Chost_lookup(const std::string& name, uint32_t bind_ipa = 0);
    // The same for `family`: AF_INET, AF_INET6 or AF_UNSPEC for both, the
    // queries sent from `bind` (any when nothing). An address of the family
    // (IPv6 with or without brackets) is done at once.
    Chost_lookup(const std::string& name, const Cnet_address& bind, int family);
    Chost_lookup(const Chost_lookup&) = delete;
    Chost_lookup& operator=(const Chost_lookup&) = delete;
    ~Chost_lookup(); // cancels a lookup in progress

    t_status status() const { return status_; }
    uint32_t ipa() const { return ipa_; } // network order, once done: the first IPv4 address
    // Once done: every address found (port 0), the IPv6 ones first.
    const std::vector<Cnet_address>& addresses() const { return addresses_; }

    // Adds the resolver's sockets; returns the highest handle added, or -1.
    int pre_select(Csocket_set& read, Csocket_set& write);
    // Reads and writes what the sets marked and runs the resolver's timers.
    void post_select(const Csocket_set& read, const Csocket_set& write);

    // Where names are looked up: c-ares's lookup string, "fb" (hosts file,
    // then DNS) by default. Tests that must not leave the machine use "f".
    // The hosts file is the one the CARES_HOSTS environment variable names,
    // if it does, else the system's.
    static void set_sources(const std::string& lookups);
    // Name servers to ask instead of the system's ("127.0.0.1:5353,..."), for
    // tests with a name server of their own; empty for the system's.
    static void set_servers(const std::string& servers);

private:
    static void done(void* self, int status, int timeouts, struct ares_addrinfo* result);
    void start(const std::string& name, const Cnet_address& bind, int family);
    void finish(std::vector<Cnet_address> found);
    void* channel_ = nullptr;
    t_status status_ = ls_pending;
    uint32_t ipa_ = 0;
    std::vector<Cnet_address> addresses_;
};
