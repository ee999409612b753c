#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Ctorrent;

// A torrent's check pass: walks the pieces in order, one per step, either
// hashing the data on disk or trusting the piece flags (a quick pass), and
// rebuilds the torrent's and files' `left` counts.
class Chash_checker {
public:
    explicit Chash_checker(bool hash) : hash(hash) {}

    // Checks the next piece; false when every piece was already checked.
    bool step(Ctorrent& t);

    int32_t piece = 0;    // next piece to check
    int32_t leaf = 0;     // next 32 KiB block of `file` (Merkle torrents)
    int64_t file_pos = 0; // bytes of `file` already passed
    size_t file = 0;      // index of the file the next byte belongs to
    bool hash;            // true hashes the data; false is the quick pass

private:
    void end_file(Ctorrent& t);

    std::vector<unsigned char> data_; // one piece, reused between steps
};
