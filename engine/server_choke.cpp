#include "engine/server.h"
#include "foundation/clock.h"
#if HARVANE_HAVE_PEER
#include "peer/choke.h"
#endif

// The upload quota and choke steps of the main loop; their rules live with
// the peer links.

void Cserver::upload_quota_step() {
#if HARVANE_HAVE_PEER
    Cupload_budget budget{upload_budget_, upload_budget_time_};
    ::quota_step(torrents_, upload_rate_, budget, monotonic_seconds());
    upload_budget_ = budget.bytes;
    upload_budget_time_ = budget.time;
#endif
}

void Cserver::choke_step() {
#if HARVANE_HAVE_PEER
    ::choke_step(torrents_, upload_slots_);
#endif
}
