#include <chrono>

#include "engine/server.h"
#include "foundation/clock.h"
#if HARVANE_HAVE_PEER
#include "peer/rate_limits.h"
#endif

// The upload and download quota steps of the main loop (their rules live
// with the peer links) and the per-torrent limits.

void Cserver::upload_quota_step() {
#if HARVANE_HAVE_PEER
    Crate_budget budget{upload_budget_, upload_budget_time_};
    ::quota_step(torrents_, upload_rate_, budget, monotonic_seconds());
    upload_budget_ = static_cast<int32_t>(budget.bytes);
    upload_budget_time_ = budget.time;
#endif
}

void Cserver::download_quota_step() {
#if HARVANE_HAVE_PEER
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now().time_since_epoch())
            .count();
    download_wait_ms_ = ::receive_quota_step(torrents_, download_rate_, download_budget_, ms);
#endif
}

int Cserver::set_torrent_rate_limits(std::string_view info_hash, int upload, int download) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    t->upload_limit = upload < 0 ? 0 : upload;
    t->download_limit = download < 0 ? 0 : download;
    mark_state_dirty();
    wake();
    return 0;
}

int Cserver::torrent_rate_limits(std::string_view info_hash, int& upload, int& download) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    upload = t->upload_limit;
    download = t->download_limit;
    return 0;
}
