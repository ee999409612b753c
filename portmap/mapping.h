#pragma once

#include <cstdint>
#include <string>

// One port the router should forward to us, and what became of it.
struct Cport_request {
    bool tcp = true; // else UDP
    uint16_t port = 0;
    bool operator==(const Cport_request&) const = default;
};

// What a mapper last found, for the status and the alerts.
struct Cmapping_report {
    bool ok = false;
    // "UPnP: TCP 6881 and UDP 6881 mapped on 203.0.113.5 for 3600 s", or why not.
    std::string text;
    uint32_t external_ipa = 0; // network order, 0 when not learned
};
