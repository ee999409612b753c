#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Checks the SHA-1 of pieces (completed ones and the check pass's) off the
// engine thread, on one pool of workers that every torrent shares, sized to
// the cores. Each Cpiece_hasher is one client of the pool with its own
// results. A job carries everything a worker needs (file names, positions,
// the expected hash): the worker opens the files read-only with its own
// descriptors and never touches the torrent.
class Cpiece_hasher {
public:
    // A file that a piece overlaps: its full name and where it lies in the
    // torrent's byte space.
    struct Span {
        std::string name;
        int64_t offset = 0;
        int64_t size = 0;
    };
    struct Job {
        int index = 0;
        int64_t position = 0; // the piece's first byte in the torrent's byte space
        int64_t size = 0;
        std::string hash; // the expected 20-byte SHA-1
        std::vector<Span> files;
        // Also return the hash of each 32 KiB block (Merkle torrents).
        bool blocks = false;
    };
    struct Result {
        int index = 0;
        bool ok = false;   // read whole and the hash matched
        bool read = false; // read whole
        std::vector<std::string> block_hashes;
    };
    // Consecutive pieces the caller has read already (the check pass's
    // reader): each piece's bytes follow the previous one's in `data`. Once
    // hashed, `data` goes back through `give_back`.
    struct Run {
        struct Piece {
            int index = 0;
            int64_t size = 0;
            std::string hash;
            bool read = false; // false: no verdict but a failed read
        };
        std::vector<Piece> pieces;
        std::vector<unsigned char> data;
        bool blocks = false;
        std::function<void(std::vector<unsigned char>)> give_back;
    };

    // `wake` is called on a worker thread after each result is queued, never
    // after the destructor has returned.
    explicit Cpiece_hasher(std::function<void()> wake);
    Cpiece_hasher(const Cpiece_hasher&) = delete;
    Cpiece_hasher& operator=(const Cpiece_hasher&) = delete;
    // Drops this client's queued jobs and results and waits for the ones a
    // worker has started (a piece being read is abandoned).
    ~Cpiece_hasher();

    void submit(Job job);
    void submit(Run run);
    // At most `n` of this client's jobs run at a time (0: no limit), so that
    // one long pass leaves workers to the others.
    void set_limit(int n);
    // Waits up to `timeout_ms` for a result to be queued; true when one is.
    bool wait_results(int timeout_ms);
    // Moves the results queued so far into `out` (which is cleared first).
    void take_results(std::vector<Result>& out);

    // Reads the job's bytes through its files and compares their SHA-1; false
    // on a failed open or read, or when `stop` turns true midway.
    static bool verify(const Job& job, const std::atomic<bool>& stop);
    // As verify, filling the whole result.
    static Result run_job(const Job& job, const std::atomic<bool>& stop);
    // The hash and block hashes of one piece's bytes in memory.
    static Result hash_piece(const unsigned char* data, int64_t size, const std::string& hash,
                             bool blocks);
    // Workers of the shared pool.
    static int pool_size();
    // Sets the workers of the shared pool before its first use (one per core
    // otherwise); false once it runs.
    static bool set_pool_size(int n);

    struct Cclient;

private:
    std::shared_ptr<Cclient> client_;
};
