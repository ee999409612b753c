#pragma once

#include <cstdint>
#include <list>
#include <memory>

class Ctorrent;

// The engine-wide upload quota, run by the server's main loop over all its
// torrents at once. The choker is in peer/choker.h.

// The upload budget of the quota step: bytes the links may still be given
// in the current second, and when it was last refilled.
struct Cupload_budget {
    int32_t bytes = 0;
    int64_t time = 0; // monotonic seconds
};

// Shares `upload_rate` bytes per second out among the links that have bytes
// waiting, smallest queue first; with no limit every link may send freely.
void quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_rate,
                Cupload_budget& budget, int64_t now);
