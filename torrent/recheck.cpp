// A forced check: the hashing pass again over the data of an open torrent.
#include "foundation/clock.h"
#include "torrent/torrent.h"

bool Ctorrent::recheck() {
    // Without its info dictionary a torrent has no pieces to check.
    if (wants_info() || location.empty())
        return false;
    // The links close, as the pass leaves their pieces uncertain, and dial
    // again once it has ended.
    for (auto& l : links) {
        if (l->state() != Cpeer_link_base::state_closed)
            put_peer(relink_peers_, l->dial_address());
        l->close();
    }
    links.clear();
    relink_time_ = monotonic_seconds();
    close_storage();
    check_on_open = true;
    queue_open_storage(location);
    return true;
}
