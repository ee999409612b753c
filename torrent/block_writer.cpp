#include "torrent/block_writer.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "torrent/positional_io.h"

struct Cblock_writer::Cclient {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::vector<Result> results;
    std::function<void()> wake;
    bool closing = false;
    int pending = 0;                      // jobs submitted and not finished
    std::atomic<int64_t> queued_bytes{0}; // read by the loop for every block
};

namespace {

void close_parts(Cblock_writer::Job& job) {
    job.parts.clear();
}

class Cwriter_thread {
public:
    static Cwriter_thread& get() {
        static Cwriter_thread w;
        return w;
    }
    Cwriter_thread(const Cwriter_thread&) = delete;
    Cwriter_thread& operator=(const Cwriter_thread&) = delete;

    void submit(const std::shared_ptr<Cblock_writer::Cclient>& client,
                std::vector<Cblock_writer::Job>& jobs) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Cblock_writer::Job& job : jobs)
                jobs_.push_back({client, std::move(job)});
        }
        jobs.clear();
        more_.notify_one();
    }

private:
    struct Entry {
        std::shared_ptr<Cblock_writer::Cclient> client;
        Cblock_writer::Job job;
    };

    Cwriter_thread() : worker_([this] { run(); }) {}
    ~Cwriter_thread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        more_.notify_all();
        worker_.join();
        for (Entry& e : jobs_)
            close_parts(e.job);
    }

    void run() {
        for (;;) {
            Entry e;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                more_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                e = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Cblock_writer::Result r = Cblock_writer::write(e.job);
            r.data = std::move(e.job.data);
            Cblock_writer::Cclient& c = *e.client;
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                c.queued_bytes -= e.job.size;
                if (!c.closing) {
                    c.results.push_back(std::move(r));
                    wake = e.job.urgent || !r.ok;
                }
            }
            if (wake && c.wake)
                c.wake();
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                c.pending--;
            }
            c.idle.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<Entry> jobs_;
    bool stop_ = false;
    std::thread worker_; // last: started once the rest is built
};

} // namespace

Cblock_writer::Handle::Handle(int from)
    : source(from), fd(from < 0 ? -1 : ::fcntl(from, F_DUPFD_CLOEXEC, 0)) {}

Cblock_writer::Handle::~Handle() {
    if (fd >= 0)
        ::close(fd);
}

Cblock_writer::Result Cblock_writer::write(Job& job) {
    Result r;
    r.index = job.index;
    r.offset = job.offset;
    r.size = job.size;
    r.counted = job.counted;
    r.ok = true;
    for (const Part& p : job.parts) {
        errno = 0;
        int fd = p.file ? p.file->fd : -1;
        if (fd < 0 || !write_at(fd, job.data.data() + p.from, p.size, p.position)) {
            r.ok = false;
            // A write that stops short without an error has met the end of the space.
            r.error = fd < 0 ? EBADF : errno ? errno : ENOSPC;
            break;
        }
    }
    close_parts(job);
    return r;
}

Cblock_writer::Cblock_writer(std::function<void()> wake) : client_(std::make_shared<Cclient>()) {
    client_->wake = std::move(wake);
}

Cblock_writer::~Cblock_writer() {
    flush();
    std::unique_lock<std::mutex> lock(client_->mutex);
    client_->closing = true;
    client_->idle.wait(lock, [this] { return client_->pending == 0; });
    client_->results.clear();
}

void Cblock_writer::submit(Job job) {
    staged_bytes_ += job.size;
    staged_.push_back(std::move(job));
}

void Cblock_writer::flush() {
    if (staged_.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(client_->mutex);
        client_->pending += static_cast<int>(staged_.size());
        client_->queued_bytes += staged_bytes_;
    }
    staged_bytes_ = 0;
    Cwriter_thread::get().submit(client_, staged_);
}

void Cblock_writer::take_results(std::vector<Result>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(client_->mutex);
    out.swap(client_->results);
}

int64_t Cblock_writer::queued_bytes() const {
    return client_->queued_bytes + staged_bytes_;
}
