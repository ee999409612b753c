/*
 * Runs posted closures in order on one worker thread. post() appends under the mutex and wakes
 * run(), which takes the front job each time; drain() sleeps until the queue is empty and no job
 * is running.
 */
#include "engine/background_jobs.h"

Cbackground_jobs::~Cbackground_jobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    more_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void Cbackground_jobs::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    more_.notify_one();
}

void Cbackground_jobs::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is already empty while its last job still runs, so busy_ is tested too.
    done_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Cbackground_jobs::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        more_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Unlocked during the job, so that post() never waits for slow work.
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        done_.notify_all();
    }
}
