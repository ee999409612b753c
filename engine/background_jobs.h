#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Slow file work the engine must not wait for (deleting a torrent's data,
// moving it to the Trash), run in order on a thread of its own, started at
// the first job. The destructor runs the jobs still queued, then joins.
class Cbackground_jobs {
public:
    Cbackground_jobs() = default;
    Cbackground_jobs(const Cbackground_jobs&) = delete;
    Cbackground_jobs& operator=(const Cbackground_jobs&) = delete;
    ~Cbackground_jobs();

    void post(std::function<void()> job);
    // Waits until every job posted so far has run.
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable more_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;
};
