#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Ctorrent;

// A torrent's check pass: walks the pieces in order, one per step, either
// hashing the data on disk or trusting the piece flags (a quick pass), and
// rebuilds the torrent's and files' `left` counts.
//
// A hashing pass reads ahead on a helper thread while it hashes, so that
// reading and hashing overlap: the helper reads the next run of pieces (about
// 4 MiB) in one call while the pass hashes the current run. It never reads a
// file that a piece of the current run ends (those are the files the pass may
// reopen). A run whose read fails is read again piece by piece, so every
// piece gets the same verdict as when read alone. The checker waits for the
// helper before it is destroyed: close the files only after destroying it.
class Chash_checker {
public:
    explicit Chash_checker(bool hash_data);
    Chash_checker(const Chash_checker&) = delete;
    Chash_checker& operator=(const Chash_checker&) = delete;
    ~Chash_checker();

    // Checks the next piece; false when every piece was already checked.
    bool step(Ctorrent& t);

    int32_t piece = 0;    // next piece to check
    int32_t leaf = 0;     // next 32 KiB block of `file` (Merkle torrents)
    int64_t file_pos = 0; // bytes of `file` already passed
    size_t file = 0;      // index of the file the next byte belongs to
    bool hash;            // true hashes the data; false is the quick pass

private:
    class Cprefetch;

    void end_file(Ctorrent& t);
    // The bytes of piece `piece` (its size), from the current run when it
    // holds them, else read alone; `ok` tells whether the read succeeded.
    const unsigned char* piece_data(Ctorrent& t, bool& ok);
    void request_run(Ctorrent& t, int32_t first);

    std::vector<unsigned char> data_; // one piece read alone
    std::vector<unsigned char> run_;  // the current run of pieces
    int32_t run_first_ = 0;
    int32_t run_count_ = 0;
    bool run_ok_ = false;
    std::unique_ptr<Cprefetch> prefetch_;
};
