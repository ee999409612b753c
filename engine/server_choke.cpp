#include "engine/server.h"
#if HARVANE_HAVE_PEER
#include "peer/choke.h"
#endif

// The choke step of the main loop; its rules live with the peer links.

void Cserver::choke_step() {
#if HARVANE_HAVE_PEER
    ::choke_step(torrents_, upload_slots_);
#endif
}
