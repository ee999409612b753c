#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#define ENABLE_STRNATPMPERR 1
#include <natpmp.h>

#include "foundation/socket_set.h"
#include "portmap/mapping.h"

// Port mappings on a NAT-PMP router (the default gateway, or one given),
// inside the engine's loop: libnatpmp sends a request and resends it on its
// own schedule; `handles` gives its socket and how long the loop may wait,
// `step` reads the answer or resends. One request is out at a time: the
// external address, then each port.
class Cnatpmp_mapper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t default_lifetime_seconds = 3600;
    static constexpr int retry_seconds = 300;

    explicit Cnatpmp_mapper(uint32_t lifetime_seconds = default_lifetime_seconds)
        : lifetime_(lifetime_seconds), granted_(lifetime_seconds) {}
    // Asks the router to drop the mappings (one try each, no wait).
    ~Cnatpmp_mapper();
    Cnatpmp_mapper(const Cnatpmp_mapper&) = delete;
    Cnatpmp_mapper& operator=(const Cnatpmp_mapper&) = delete;

    // `gateway` in network order, 0 for the default route's gateway.
    void want(std::vector<Cport_request> ports, uint32_t gateway = 0);
    void handles(Csocket_set& read, int& timeout_ms, Clock::time_point now);
    // Moves the exchange on; a report when a round ended (all mapped, or a
    // failure).
    std::optional<Cmapping_report> step(const Csocket_set& read, Clock::time_point now);

private:
    struct Cjob {
        bool address = false; // else a port
        Cport_request port;
        uint32_t lifetime = 0; // 0 removes the mapping
    };
    void begin_round(Clock::time_point now);
    bool send(const Cjob& job);
    void close();

    natpmp_t natpmp_{};
    bool open_ = false;
    bool in_flight_ = false;
    bool rerun_ = false; // the wanted ports changed during a round
    std::vector<Cport_request> wanted_;
    std::vector<Cport_request> mapped_;
    uint32_t gateway_ = 0;
    std::deque<Cjob> jobs_;
    Clock::time_point next_round_ = Clock::time_point::max();
    Cmapping_report report_;
    const uint32_t lifetime_;
    uint32_t granted_;
};
