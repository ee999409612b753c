#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Writes received blocks on a worker thread that every torrent shares, so
// that the engine loop never waits on the disk. Each Cblock_writer is one
// client with its own queue of results. A job holds duplicates of the file
// descriptors it writes to (closed when the last job and the torrent let go),
// so a file the torrent closes or reopens meanwhile is never written through
// a stale number.
class Cblock_writer {
public:
    // A duplicate of a torrent file's descriptor, shared by the jobs that
    // write to it.
    struct Handle {
        explicit Handle(int from);
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();
        const int source; // the torrent's descriptor it was made from
        const int fd;     // -1 when it could not be made
    };
    // One stretch of a block inside one file.
    struct Part {
        std::shared_ptr<const Handle> file;
        int64_t position = 0; // in the file
        int64_t from = 0;     // first byte of the block's data
        int64_t size = 0;
    };
    struct Job {
        int index = 0;      // the piece
        int64_t offset = 0; // the block's first byte in the torrent's byte space
        int size = 0;
        bool counted = false; // the block was counted as a chunk of its piece
        // Wake the loop when written: its piece waits for it. Other results
        // wait for the loop's next cycle.
        bool urgent = false;
        std::vector<unsigned char> data;
        std::vector<Part> parts;
    };
    struct Result {
        int index = 0;
        int64_t offset = 0;
        int size = 0;
        bool counted = false;
        bool ok = false;
        int error = 0; // errno of the failed write
        // The job's buffer, handed back so that the loop reuses it: a buffer
        // freed on another thread than the one that made it costs a lock.
        std::vector<unsigned char> data;
    };

    // `wake` is called on the worker after each result is queued, never after
    // the destructor has returned.
    explicit Cblock_writer(std::function<void()> wake);
    Cblock_writer(const Cblock_writer&) = delete;
    Cblock_writer& operator=(const Cblock_writer&) = delete;
    // Waits until this client's queued blocks are written.
    ~Cblock_writer();

    // Stages a job; the staged jobs go to the worker together at `flush`
    // (once per loop cycle), which spares the worker a wake-up per block.
    void submit(Job job);
    void flush();
    // Writes a job on the calling thread (letting go of its descriptors).
    static Result write(Job& job);
    void take_results(std::vector<Result>& out);
    // Bytes queued and not yet written.
    int64_t queued_bytes() const;

    struct Cclient;

private:
    std::shared_ptr<Cclient> client_;
    std::vector<Job> staged_;
    int64_t staged_bytes_ = 0;
};
