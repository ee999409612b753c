#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "torrent/rate_budget.h"

class Ctorrent;

// The engine-wide and per-torrent rate limits, run by the server's main loop
// over all its torrents at once, before each wait.

using Cupload_budget = Crate_budget;

// A pool without a limit.
constexpr int64_t unlimited_pool = INT64_MAX;

// One link's claim on the budgets: what it asks for, the torrent pool it
// also draws on (an index into the group pools), and what it was given.
struct Crate_claim {
    int64_t want = 0;
    size_t group = 0;
    int64_t given = 0;
};

// The sharing rule of both directions. Claims are served smallest want
// first, then those of the tightest torrent pool (least per claim), each up
// to its share of `pool` and of its group's pool; what is given comes off
// both. With `fill` a share is the pool divided among the claims still to
// be served (the whole pool goes round); without it, among all the claims
// (part stays for later passes of the same second). A share below `minimum`
// is raised to it while the pools have that much, so that a crowd of links
// still reads in useful pieces; the claims at the end then wait their turn.
void share_out(std::vector<Crate_claim>& claims, int64_t& pool, std::vector<int64_t>& group_pools,
               bool fill, int64_t minimum);

// The upload quota step: shares `upload_rate` bytes per second (`budget`) and
// each torrent's `upload_limit` (its `upload_budget`) out among the links
// that have bytes waiting, smallest queue first. `now` is in monotonic
// seconds; a pool refills once a second, with what up to three seconds
// gave. A link without any limit may send freely.
void quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_rate,
                Crate_budget& budget, int64_t now);

// The download quota step: shares `download_rate` bytes per second
// (`budget`) and each torrent's `download_limit` (its `download_budget`) out
// evenly among the connected links that have used up what they were given,
// as receive allowances. The pools fill continuously (`now_ms` in monotonic
// milliseconds) up to a quarter of a second's worth, and are handed out in
// pieces of at least a fiftieth of a second's worth. Returns how many
// milliseconds the loop may wait before links left without bytes can be
// given some (-1 when none waits).
int receive_quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int download_rate,
                       Crate_budget& budget, int64_t now_ms);
