#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "torrent/check_reader.h"
#include "torrent/piece_hasher.h"

class Ctorrent;

// A torrent's check pass: walks the pieces in order, either hashing the data
// on disk or trusting the piece flags (a quick pass), and rebuilds the
// torrent's and files' `left` counts. Pieces not checked yet count as left,
// so `left` reaches 0 only once the pass has found every piece valid.
//
// A hashing pass has one reader thread read the pieces in order, a bounded
// amount ahead, and the shared hash pool hash them on several workers; the
// verdicts are applied in piece order on the engine thread as they come in
// (`poll`), so `piece` tells the progress. The engine thread never reads or
// hashes.
class Chash_checker {
public:
    explicit Chash_checker(bool hash_data);
    Chash_checker(const Chash_checker&) = delete;
    Chash_checker& operator=(const Chash_checker&) = delete;
    ~Chash_checker();

    // Quick pass: checks the next piece; false when every piece was already
    // checked.
    bool step(Ctorrent& t);
    // Hashing pass: applies the verdicts in so far that come next in piece
    // order, about 4 MiB of pieces at most (starting the reader on the first
    // call); false when every piece was checked.
    bool poll(Ctorrent& t);
    // Waits up to `timeout_ms` for a verdict to come in.
    void wait(int timeout_ms);
    // The most bytes read and not hashed yet at one time, and its bound.
    int64_t most_read_ahead() const;
    int64_t read_ahead() const;

    int32_t piece = 0;    // next piece to check
    int32_t leaf = 0;     // next 32 KiB block of `file` (Merkle torrents)
    int64_t file_pos = 0; // bytes of `file` already passed
    size_t file = 0;      // index of the file the next byte belongs to
    bool hash;            // true hashes the data; false is the quick pass
    // Hash workers this pass uses at most, set before its first poll; 0 for
    // all of the pool's but one, left to the torrents' completed pieces.
    int threads = 0;

private:
    // Gives piece `piece` its verdict and moves the counts on.
    void apply(Ctorrent& t, const Cpiece_hasher::Result* r);
    void end_file(Ctorrent& t);
    void start(Ctorrent& t);
    bool next_ready() const;

    // Declared before the reader, which hands it runs, so that it outlives it.
    std::unique_ptr<Cpiece_hasher> hasher_;
    std::unique_ptr<Ccheck_reader> reader_;
    std::map<int32_t, Cpiece_hasher::Result> ready_; // verdicts in ahead of `piece`
};
