/*
 * Feeds the wanted ports to a UPnP and a NAT-PMP mapper and merges their results. `step` takes at
 * most one report from each and keeps a copy; `status`, `mapped` and `external_ipa` read only
 * these copies, so their answers change only when the loop calls `step`.
 */
#include "portmap/port_mapping.h"

Cport_mapping::Cport_mapping(std::function<void()> wake, int lease_seconds)
    : upnp_mapper_(std::move(wake), lease_seconds),
      natpmp_mapper_(static_cast<uint32_t>(lease_seconds)) {}

void Cport_mapping::want(const std::vector<Cport_request>& ports, uint32_t gateway) {
    upnp_mapper_.want(ports);
    natpmp_mapper_.want(ports, gateway);
}

// Only NAT-PMP has a socket and deadline here; the UPnP mapper works on its own thread.
void Cport_mapping::handles(Csocket_set& read, int& timeout_ms) {
    natpmp_mapper_.handles(read, timeout_ms, Cnatpmp_mapper::Clock::now());
}

std::vector<Cmapping_report> Cport_mapping::step(const Csocket_set& read) {
    std::vector<Cmapping_report> reports;
    if (auto r = upnp_mapper_.take_report()) {
        upnp_ = *r;
        reports.push_back(*r);
    }
    if (auto r = natpmp_mapper_.step(read, Cnatpmp_mapper::Clock::now())) {
        natpmp_ = *r;
        reports.push_back(*r);
    }
    return reports;
}

std::string Cport_mapping::status() const {
    std::string text;
    for (const auto* r : {&upnp_, &natpmp_})
        if (!r->text.empty())
            text += (text.empty() ? "" : "; ") + r->text;
    return text.empty() ? "trying" : text;
}

uint32_t Cport_mapping::external_ipa() const {
    // UPnP's address wins; a UPnP success without an address falls through to NAT-PMP.
    if (upnp_.ok && upnp_.external_ipa)
        return upnp_.external_ipa;
    return natpmp_.ok ? natpmp_.external_ipa : 0;
}
