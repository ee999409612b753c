#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "torrent/piece_hasher.h"

// The check pass's one reader: a thread that reads the pieces in order into
// runs of about a mebibyte and hands each run to the hash pool, with at most
// `read_ahead` bytes read and not hashed yet. Reading in order keeps the disk
// streaming; the hashing spreads over the pool's workers.
class Ccheck_reader {
public:
    struct File {
        std::string name;
        int64_t offset = 0; // in the torrent's byte space
        int64_t size = 0;
        bool readable = true; // false: its pieces fail without a read
    };
    struct Piece {
        int64_t position = 0; // its first byte in the torrent's byte space
        int64_t size = 0;
        std::string hash;
    };
    struct Plan {
        std::vector<File> files; // by offset
        std::vector<Piece> pieces;
        bool blocks = false; // Merkle torrents: block hashes too
    };

    // Reads `plan.pieces` from the `first`.
    Ccheck_reader(Cpiece_hasher& hasher, Plan plan, int first, int64_t read_ahead);
    Ccheck_reader(const Ccheck_reader&) = delete;
    Ccheck_reader& operator=(const Ccheck_reader&) = delete;
    // Stops at the next run and waits for the thread.
    ~Ccheck_reader();

    // The most bytes read and not hashed yet at one time so far.
    int64_t most_read_ahead() const;
    int64_t read_ahead() const { return read_ahead_; }
    // Bytes a run gathers at least (a piece when pieces are larger).
    static constexpr int64_t run_bytes = 1 << 20;

    struct Cbudget;

private:
    void run(int first);
    bool read_piece(const Piece& p, unsigned char* out);
    int file_at(int64_t position) const;
    int open_file(size_t index);
    void close_files_before(size_t index);

    Cpiece_hasher& hasher_;
    Plan plan_;
    int64_t read_ahead_;
    std::shared_ptr<Cbudget> budget_;
    std::vector<std::pair<size_t, int>> open_; // file index, descriptor (-1: failed)
    std::thread thread_;
};
