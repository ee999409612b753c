#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "torrent/make_torrent.h"

// What reading and hashing one listed file gave.
struct Chashed_file {
    bool opened = false;
    int64_t length = 0;      // bytes actually read
    std::string merkle_hash; // Merkle torrents: the file's root (empty for 0 bytes)
};

struct Chashed_data {
    std::vector<Chashed_file> files; // one per path, in order
    std::string pieces;              // ordinary torrents: 20 bytes per piece of the joined files
    int64_t hashed = 0;
    bool cancelled = false;
};

// Reads each file once, sequentially, in large reads, and hashes on `threads`
// worker threads: SHA-1 per `piece_length` bytes of the files joined end to
// end (pieces span files), or with `merkle` each file's Merkle root. The
// output does not depend on the thread count. `total` is the expected byte
// count, passed to `progress`.
Chashed_data hash_torrent_data(const std::vector<std::string>& paths, bool merkle,
                               int64_t piece_length, int threads, int64_t total,
                               const make_torrent_progress& progress);

// The root of the tree over `nodes` whose levels pair nodes left to right and
// carry a last unpaired node up unchanged; empty for no nodes.
std::string merkle_fold(std::vector<std::string> nodes);
