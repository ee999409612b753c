#include "engine/server.h"
#include "portmap/port_mapping.h"

namespace {

Calert mapping_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Port mapping");
}

} // namespace

void Cserver::port_mapping_handles(Csocket_set& read, int& timeout_ms) {
    if (!port_mapping_on_) {
        if (port_mapping_) {
            // The UPnP thread's removals may take seconds: they run off the
            // loop, with the data deletions.
            std::shared_ptr<Cport_mapping> old(std::move(port_mapping_));
            disk_jobs_.post([old]() mutable { old.reset(); });
            port_mapping_status_.clear();
            mapped_ipa_ = 0;
        }
        return;
    }
    if (!port_mapping_) {
        port_mapping_ = std::make_unique<Cport_mapping>([this] { wake(); }, port_mapping_lease_);
        port_mapping_status_ = "trying";
    }
    std::vector<Cport_request> ports;
    if (int port = bound_peer_port_; port > 0)
        ports.push_back({true, static_cast<uint16_t>(port)});
    // The DHT's UDP port too, while it runs.
    if (int port = dht_port(); port > 0 && port <= 65535)
        ports.push_back({false, static_cast<uint16_t>(port)});
    port_mapping_->want(ports);
    port_mapping_->handles(read, timeout_ms);
}

void Cserver::port_mapping_step(const Csocket_set& read) {
    if (!port_mapping_)
        return;
    for (const auto& r : port_mapping_->step(read))
        alert(mapping_alert(r.ok ? 6 : 4, r.text));
    port_mapping_status_ = port_mapping_->status();
    mapped_ipa_ = port_mapping_->external_ipa();
}

void Cserver::stop_port_mapping() {
    std::unique_ptr<Cport_mapping> old;
    {
        std::lock_guard<Cserver> g(*this);
        old = std::move(port_mapping_);
        port_mapping_status_.clear();
    }
    // Removed outside the lock: the routers' answers may take a while.
    old.reset();
}
