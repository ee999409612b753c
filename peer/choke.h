#pragma once

#include <cstdint>
#include <list>
#include <memory>

class Ctorrent;

// The engine-wide upload rules, run by the server's main loop over all its
// torrents at once.

// Slots that `upload_slots` gives: 4 at least, unlimited for 0.
int effective_upload_slots(int upload_slots);

// Unchokes up to the effective slot count of links whose remotes are
// interested: those that send to us, slowest first, then a random fill from
// the rest; every other link, every link whose remote is not interested and
// every link of a paused torrent is choked.
void choke_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots);
