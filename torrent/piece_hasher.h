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

    // `wake` is called on a worker thread after each result is queued, never
    // after the destructor has returned.
    explicit Cpiece_hasher(std::function<void()> wake);
    Cpiece_hasher(const Cpiece_hasher&) = delete;
    Cpiece_hasher& operator=(const Cpiece_hasher&) = delete;
    // Drops this client's queued jobs and results and waits for the ones a
    // worker has started (a piece being read is abandoned).
    ~Cpiece_hasher();

    void submit(Job job);
    // Moves the results queued so far into `out` (which is cleared first).
    void take_results(std::vector<Result>& out);

    // Reads the job's bytes through its files and compares their SHA-1; false
    // on a failed open or read, or when `stop` turns true midway.
    static bool verify(const Job& job, const std::atomic<bool>& stop);
    // As verify, filling the whole result.
    static Result run_job(const Job& job, const std::atomic<bool>& stop);
    // Workers of the shared pool.
    static int pool_size();

    struct Cclient;

private:
    std::shared_ptr<Cclient> client_;
};
