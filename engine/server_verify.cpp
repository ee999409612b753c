#include "engine/server.h"

// The loop opens the storage anew (open_pending_storage), which ends any
// pass and write in progress first; a full hashing pass then runs.
int Cserver::verify_torrent(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    if (t->wants_info())
        return 2;
    t->check_on_open = true;
    t->queue_open_storage(t->location);
    wake();
    return 0;
}
