#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/socket_set.h"
#include "portmap/mapping.h"
#include "portmap/natpmp_mapper.h"
#include "portmap/upnp_mapper.h"

// The router forwards our ports to us: UPnP and NAT-PMP tried side by side
// (a router speaks one, the other or both), renewed before their leases end
// and removed when this object goes. Driven by the engine's loop.
class Cport_mapping {
public:
    // `wake` ends the loop's wait (called from the UPnP thread).
    explicit Cport_mapping(std::function<void()> wake,
                           int lease_seconds = Cupnp_mapper::default_lease_seconds);

    // The ports wanted now; `gateway` (network order) names the NAT-PMP
    // router, 0 for the default route's gateway.
    void want(const std::vector<Cport_request>& ports, uint32_t gateway = 0);
    void handles(Csocket_set& read, int& timeout_ms);
    // The reports that came in since the last call (for alerts).
    std::vector<Cmapping_report> step(const Csocket_set& read);

    // "UPnP: ...; NAT-PMP: ..." as each last said; "trying" before that.
    std::string status() const;
    bool mapped() const { return upnp_.ok || natpmp_.ok; }
    // The external address a router gave, network order; 0 for none.
    uint32_t external_ipa() const;

private:
    Cmapping_report upnp_;
    Cmapping_report natpmp_;
    Cupnp_mapper upnp_mapper_;
    Cnatpmp_mapper natpmp_mapper_;
};
