#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "torrent/piece_hasher.h"

class Ctorrent;

// A torrent's check pass: walks the pieces in order, either hashing the data
// on disk or trusting the piece flags (a quick pass), and rebuilds the
// torrent's and files' `left` counts. Pieces not checked yet count as left,
// so `left` reaches 0 only once the pass has found every piece valid.
//
// A hashing pass goes by rounds of about 4 MiB: a round's pieces are read and
// hashed on the shared hash pool, one round at a time, and their verdicts are
// applied in piece order on the engine thread once the whole round is in
// (`poll`). The engine thread never reads or hashes.
class Chash_checker {
public:
    explicit Chash_checker(bool hash_data);
    Chash_checker(const Chash_checker&) = delete;
    Chash_checker& operator=(const Chash_checker&) = delete;
    ~Chash_checker();

    // Quick pass: checks the next piece; false when every piece was already
    // checked.
    bool step(Ctorrent& t);
    // Hashing pass: applies the round whose results are all in and starts the
    // next one; false when every piece was checked.
    bool poll(Ctorrent& t);

    int32_t piece = 0;    // next piece to check
    int32_t leaf = 0;     // next 32 KiB block of `file` (Merkle torrents)
    int64_t file_pos = 0; // bytes of `file` already passed
    size_t file = 0;      // index of the file the next byte belongs to
    bool hash;            // true hashes the data; false is the quick pass

private:
    // Gives piece `piece` its verdict and moves the counts on.
    void apply(Ctorrent& t, const Cpiece_hasher::Result* r);
    void end_file(Ctorrent& t);
    void start_round(Ctorrent& t);

    std::unique_ptr<Cpiece_hasher> hasher_;
    std::vector<Cpiece_hasher::Result> round_;
    std::vector<bool> round_in_;
    int32_t round_first_ = 0;
    int32_t round_count_ = 0; // 0 when no round is out
    int32_t round_done_ = 0;
};
