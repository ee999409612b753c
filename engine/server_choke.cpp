#include "engine/server.h"
#include "foundation/clock.h"
#if HARVANE_HAVE_PEER
#include "peer/choke.h"
#include "peer/choker.h"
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
    Cchoker_state state{optimistic_unchoke_time_};
    ::choke_step(torrents_, upload_slots_, state);
    optimistic_unchoke_time_ = state.optimistic_since;
#endif
}

void Cserver::fill_upload_slots() {
    if (!interest_changed_)
        return;
    interest_changed_ = false;
#if HARVANE_HAVE_PEER
    Cchoker_state state{optimistic_unchoke_time_};
    ::fill_upload_slots(torrents_, upload_slots_, state);
    optimistic_unchoke_time_ = state.optimistic_since;
#endif
}
