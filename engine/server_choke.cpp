#include "engine/server.h"
#if HARVANE_HAVE_PEER
#include "peer/choker.h"
#endif

// The choke step of the main loop; its rules live with the peer links.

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
