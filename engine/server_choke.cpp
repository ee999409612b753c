#include "engine/server.h"

// The upload quota and choke steps of the main loop. Their rules belong to
// the peer wire subsystem, which fills these bodies in; the loop already
// calls them where they run.

void Cserver::upload_quota_step() {}

void Cserver::choke_step() {
    choke_time_ = now_seconds();
}
