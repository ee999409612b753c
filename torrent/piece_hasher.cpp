#include "torrent/piece_hasher.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/positional_io.h"

// One torrent's (or one check pass's) share of the pool.
struct Cpiece_hasher::Cclient {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<Result> results;
    std::function<void()> wake;
    std::atomic<bool> stop{false};
    int running = 0; // jobs a worker has taken and not finished
};

namespace {

// Bytes read and hashed at a time: the buffer stays small whatever the piece
// size, and a stop request is seen between slices. A multiple of the Merkle
// block size.
constexpr int64_t slice_size = 1 << 20;

class Cread_only_file {
public:
    explicit Cread_only_file(const std::string& name)
        : fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
    Cread_only_file(const Cread_only_file&) = delete;
    Cread_only_file& operator=(const Cread_only_file&) = delete;
    ~Cread_only_file() {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

// Read buffers handed from one job to the next, so that memory stays with the
// few jobs running at a time instead of with every worker that ever ran one.
class Cbuffers {
public:
    std::vector<unsigned char> take(size_t size) {
        std::vector<unsigned char> b;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                b = std::move(free_.back());
                free_.pop_back();
            }
        }
        b.resize(size);
        return b;
    }
    void give(std::vector<unsigned char> b) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < 4)
            free_.push_back(std::move(b));
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<unsigned char>> free_;
};

Cbuffers& buffers() {
    static Cbuffers b;
    return b;
}

// The workers and their queue, made at first use and ended at exit.
class Chash_pool {
public:
    static Chash_pool& get() {
        static Chash_pool pool;
        return pool;
    }
    Chash_pool(const Chash_pool&) = delete;
    Chash_pool& operator=(const Chash_pool&) = delete;

    void submit(std::shared_ptr<Cpiece_hasher::Cclient> client, Cpiece_hasher::Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back({std::move(client), std::move(job)});
        }
        more_.notify_one();
    }
    int size() const { return static_cast<int>(workers_.size()); }

private:
    struct Entry {
        std::shared_ptr<Cpiece_hasher::Cclient> client;
        Cpiece_hasher::Job job;
    };

    Chash_pool() {
        // Made first, so that it outlives the workers at exit.
        buffers();
        int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int i = 0; i < n; i++)
            workers_.emplace_back([this] { run(); });
    }
    ~Chash_pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        more_.notify_all();
        for (std::thread& t : workers_)
            t.join();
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
            Cpiece_hasher::Cclient& c = *e.client;
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                if (c.stop)
                    continue;
                c.running++;
            }
            Cpiece_hasher::Result r = Cpiece_hasher::run_job(e.job, c.stop);
            bool queued = false;
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                if (!c.stop) {
                    c.results.push_back(std::move(r));
                    queued = true;
                }
            }
            // Still counted as running, so the client's owner waits for this.
            if (queued && c.wake)
                c.wake();
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                c.running--;
            }
            c.idle.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<Entry> jobs_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

Cpiece_hasher::Cpiece_hasher(std::function<void()> wake) : client_(std::make_shared<Cclient>()) {
    client_->wake = std::move(wake);
}

Cpiece_hasher::~Cpiece_hasher() {
    std::unique_lock<std::mutex> lock(client_->mutex);
    client_->stop = true;
    client_->idle.wait(lock, [this] { return client_->running == 0; });
    client_->results.clear();
}

void Cpiece_hasher::submit(Job job) {
    Chash_pool::get().submit(client_, std::move(job));
}

void Cpiece_hasher::take_results(std::vector<Result>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(client_->mutex);
    out.swap(client_->results);
}

int Cpiece_hasher::pool_size() {
    return Chash_pool::get().size();
}

bool Cpiece_hasher::verify(const Job& job, const std::atomic<bool>& stop) {
    Job j = job;
    j.blocks = false;
    return run_job(j, stop).ok;
}

Cpiece_hasher::Result Cpiece_hasher::run_job(const Job& job, const std::atomic<bool>& stop) {
    Result r;
    r.index = job.index;
    std::vector<unsigned char> buffer =
        buffers().take(static_cast<size_t>(std::min(job.size, slice_size)));
    struct Give_back {
        std::vector<unsigned char>& b;
        ~Give_back() { buffers().give(std::move(b)); }
    } give_back{buffer};
    Csha1 sha1;
    int64_t position = job.position;
    int64_t remaining = job.size;
    // Block hashes need whole 32 KiB blocks: a block cut by a slice (a piece
    // spread over files) is gathered here first.
    std::string partial;
    auto add_blocks = [&](const unsigned char* data, int64_t n) {
        for (int64_t b = 0; b < n;) {
            int64_t m = std::min<int64_t>(n - b, merkle_block_size - partial.size());
            partial.append(reinterpret_cast<const char*>(data + b), static_cast<size_t>(m));
            b += m;
            if (partial.size() == static_cast<size_t>(merkle_block_size)) {
                r.block_hashes.push_back(
                    block_hash(partial.data(), partial.data() + partial.size()));
                partial.clear();
            }
        }
    };
    // The same walk as the torrent's own read: the files in order from the one
    // holding the first byte; a file that cannot be opened (even an empty one)
    // or a byte in no file fails the piece.
    for (const Span& f : job.files) {
        if (!remaining)
            break;
        if (position < f.offset)
            return r;
        Cread_only_file file(f.name);
        if (file.fd < 0)
            return r;
        int64_t n = std::min(remaining, f.offset + f.size - position);
        for (int64_t done = 0; done < n;) {
            if (stop)
                return r;
            int64_t m = std::min(n - done, slice_size);
            if (!read_at(file.fd, buffer.data(), m, position - f.offset + done))
                return r;
            sha1.write(buffer.data(), static_cast<size_t>(m));
            if (job.blocks)
                add_blocks(buffer.data(), m);
            done += m;
        }
        position += n;
        remaining -= n;
    }
    if (remaining)
        return r;
    if (job.blocks && !partial.empty())
        r.block_hashes.push_back(block_hash(partial.data(), partial.data() + partial.size()));
    r.read = true;
    r.ok = sha1.digest() == job.hash;
    return r;
}
