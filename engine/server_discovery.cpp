/*
 * Finds peers on the local network and announces the server's own torrents there.
 * discovery_handles() opens or drops the socket to match the setting and puts it in the read set;
 * discovery_step() then takes that set, hands the peers found to their torrents and announces at
 * most once a second. Private and stopped torrents are left out both ways.
 */
#include "discovery/local_discovery.h"
#include "engine/server.h"

namespace {

Calert discovery_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Local discovery");
}

// A socket that could not be had is tried again this often.
constexpr auto open_retry = std::chrono::minutes(1);
// Torrents announced per pass (one pass a second), so that many torrents do
// not burst onto the local network at once.
constexpr int announces_per_pass = 10;

} // namespace

void Cserver::discovery_handles(Csocket_set& read) {
    if (!local_discovery_) {
        discovery_.reset();
        discovery_failed_ = false;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (!discovery_ && now >= discovery_retry_) {
        auto d = std::make_unique<Clocal_discovery>();
        uint32_t bind = bind_ipa_;
        if (d->open(bind ? Cnet_address::v4(bind, 0) : Cnet_address())) {
            discovery_ = std::move(d);
            discovery_failed_ = false;
        } else {
            // Only the first failure in a row raises an alert; a successful open or switching the
            // feature off rearms it.
            if (!discovery_failed_)
                alert(discovery_alert(4, "Local discovery cannot start: " + d->error()));
            discovery_failed_ = true;
            discovery_retry_ = now + open_retry;
        }
    }
    if (discovery_)
        discovery_->handles(read);
}

void Cserver::discovery_step(const Csocket_set& read) {
    if (!discovery_)
        return;
    for (auto& found : discovery_->receive(read)) {
        Ctorrent* t = find_torrent(found.info_hash);
        if (t && t->running && !t->private_torrent)
            t->add_new_peer(found.peer);
    }
    auto now = std::chrono::steady_clock::now();
    if (now - discovery_pass_ < std::chrono::seconds(1))
        return;
    discovery_pass_ = now;
    discovery_->peer_port(static_cast<uint16_t>(bound_peer_port_.load()));
    int sent = 0;
    for (auto& t : torrents_) {
        if (sent == announces_per_pass)
            break;
        // want() is asked last, so torrents that are stopped or private never reach it. Of 25
        // wanted torrents, a pass stops after ten.
        if (t->running && !t->private_torrent && discovery_->want(t->info_hash, now))
            ++sent;
    }
    discovery_->prune(now);
}
