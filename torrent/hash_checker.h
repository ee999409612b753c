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
// A hashing pass reads the next piece on a helper thread while it hashes the
// current one, so that reading and hashing overlap. The helper only reads, one
// piece ahead, never a file that the current piece ends (those are the files
// the pass may reopen); the checker waits for it before it is destroyed, so
// close the files only after destroying the checker.
class Chash_checker {
public:
    explicit Chash_checker(bool hash);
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
    // Reads piece `piece` into data_: from the helper when it has it.
    bool read_piece(Ctorrent& t);

    std::vector<unsigned char> data_; // one piece, reused between steps
    std::unique_ptr<Cprefetch> prefetch_;
};
