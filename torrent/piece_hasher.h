#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Checks the SHA-1 of completed pieces on a worker thread of its own, so that
// the engine loop does not spend its time hashing. A job carries everything the
// worker needs (file names, positions, the expected hash): the worker opens the
// files read-only with its own descriptors and never touches the torrent.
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
    };
    struct Result {
        int index = 0;
        bool ok = false; // read whole and the hash matched
    };

    // `wake` is called on the worker thread after each result is queued.
    explicit Cpiece_hasher(std::function<void()> wake);
    Cpiece_hasher(const Cpiece_hasher&) = delete;
    Cpiece_hasher& operator=(const Cpiece_hasher&) = delete;
    // Stops the worker (a piece being read is abandoned) and drops every job
    // and result still queued.
    ~Cpiece_hasher();

    void submit(Job job);
    // Moves the results queued so far into `out` (which is cleared first).
    void take_results(std::vector<Result>& out);

    // Reads the job's bytes through its files and compares their SHA-1; false
    // on a failed open or read, or when `stop` turns true midway.
    static bool verify(const Job& job, const std::atomic<bool>& stop);

private:
    void run();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    std::atomic<bool> stop_{false};
    std::thread worker_; // last: started once the rest is built
};
