#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "torrent/make_torrent.h"

// What reading and hashing one listed file gave.
struct Chashed_file {
    bool opened = false;
    int64_t length = 0;      // bytes actually read, at most the size listed
    std::string merkle_hash; // Merkle torrents: the file's root (empty for 0 bytes)
};

struct Chashed_data {
    std::vector<Chashed_file> files; // one per path, in order
    std::string pieces;              // ordinary torrents: 20 bytes per piece of the joined files
    int64_t hashed = 0;
    bool cancelled = false;
    int unopened = -1;  // with stop_at_unopened: the file that could not be opened
    int open_error = 0; // its errno
};

// Reads each file once, sequentially, in large reads, up to the size it was
// listed with (a file that grew since is hashed as listed; one that shrank
// with the bytes read), and hashes on `threads` worker threads: SHA-1 per
// `piece_length` bytes of the files joined end to end (pieces span files), or
// with `merkle` each file's Merkle root. The output does not depend on the
// thread count. `total` is the expected byte count, passed to `progress`.
// A file that cannot be opened is skipped, or with `stop_at_unopened` ends
// the reading.
Chashed_data hash_torrent_data(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                               int64_t piece_length, int threads, int64_t total,
                               bool stop_at_unopened, const make_torrent_progress& progress);

// The hash of one 1 MiB Merkle unit: the tree over its 32 KiB blocks.
std::string merkle_unit_hash(const unsigned char* p, size_t n);

// The root of the tree over `nodes` whose levels pair nodes left to right and
// carry a last unpaired node up unchanged; empty for no nodes.
std::string merkle_fold(std::vector<std::string> nodes);
