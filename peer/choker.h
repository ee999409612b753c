#pragma once

#include <cstdint>
#include <list>
#include <memory>

class Ctorrent;

// Who gets an upload slot. The slots are engine-wide: `upload_slots` counts
// the remotes unchoked over all torrents, one of them the optimistic slot.
// Only interested remotes of running torrents hold one.
//
// The choke step (every 10 s) ranks them, highest first:
//  1. remotes of a torrent still downloading that send to us, fastest first
//     (tit-for-tat), and those just unchoked (a step's time to show it);
//     remotes of a complete torrent in their turn (unchoked less than
//     `seeding_turn` ago), by what we send them, fastest first;
//  2. the waiting: never unchoked first, then those choked longest ago
//     (the unchoked who send nothing come last: they are being served);
//  3. remotes of a complete torrent whose turn is over, fastest first.
// So a seed serves everyone in turns when more want the data than there are
// slots, and its fastest remotes keep their slots while no one waits.
//
// The optimistic slot stays with its remote for `optimistic_period`, then
// goes to a random choked interested remote, one never unchoked when there
// is such. Between steps, a remote that turns interested is unchoked at
// once while a slot is free (fill_upload_slots).

// Slots that `upload_slots` gives: 4 at least, unlimited for 0.
int effective_upload_slots(int upload_slots);

// The engine-wide state of the choker between its passes.
struct Cchoker_state {
    int64_t optimistic_since = 0; // monotonic seconds the optimistic slot last moved
};

constexpr int64_t optimistic_period = 30; // seconds
constexpr int64_t seeding_turn = 30;      // seconds
// Seconds a newly unchoked remote of a downloading torrent has to start
// sending before it counts as one that does not.
constexpr int64_t reciprocation_grace = 10;

// Ranks and unchokes as above; chokes every other link.
void choke_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots,
                Cchoker_state& state);

// Chokes the unchoked links that no longer want a slot, then unchokes
// interested remotes while slots are free, the optimistic one last. No
// ranking: one pass over the links.
void fill_upload_slots(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots,
                       Cchoker_state& state);
