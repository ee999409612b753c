#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "portmap/mapping.h"

// Port mappings on a UPnP IGD router. miniupnpc's calls block (discovery
// waits two seconds, each SOAP call up to its own time limit), so they run on
// a thread of this class; the loop hands it the wanted ports and takes its
// reports, and `wake` tells the loop a report is waiting.
class Cupnp_mapper {
public:
    // The lease asked by default; routers that take permanent leases only
    // get 0.
    static constexpr int default_lease_seconds = 3600;
    // A router that could not be found or refused is tried again this often,
    // or at once when the wanted ports change.
    static constexpr int retry_seconds = 300;

    explicit Cupnp_mapper(std::function<void()> wake, int lease_seconds = default_lease_seconds);
    // Removes the mappings it made (each call bounded by miniupnpc's time
    // limits), then ends its thread.
    ~Cupnp_mapper();
    Cupnp_mapper(const Cupnp_mapper&) = delete;
    Cupnp_mapper& operator=(const Cupnp_mapper&) = delete;

    // The ports to map from now on (an empty list removes them all).
    void want(std::vector<Cport_request> ports);
    // The newest report since the last call, if any.
    std::optional<Cmapping_report> take_report();

private:
    void run();

    std::function<void()> wake_;
    const int lease_seconds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Cport_request> wanted_;
    bool wanted_changed_ = false;
    bool stop_ = false;
    std::optional<Cmapping_report> report_;
    std::thread thread_;
};
