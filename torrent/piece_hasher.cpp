#include "torrent/piece_hasher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/positional_io.h"

// What a worker does for a client: read and hash a piece, or hash a run of
// pieces already read.
struct Chash_work {
    Cpiece_hasher::Job job;
    std::unique_ptr<Cpiece_hasher::Run> run;
};

// One torrent's (or one check pass's) share of the pool.
struct Cpiece_hasher::Cclient {
    std::mutex mutex;
    std::condition_variable idle;
    std::condition_variable ready;
    std::vector<Result> results;
    std::function<void()> wake;
    std::atomic<bool> stop{false};
    int running = 0; // jobs a worker has taken and not finished
    int limit = 0;   // most jobs running at a time; 0 for no limit
    // Jobs a worker took while the client was at its limit: the workers
    // running its jobs take them next.
    std::deque<Chash_work> held;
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

    void submit(std::shared_ptr<Cpiece_hasher::Cclient> client, Chash_work work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back({std::move(client), std::move(work)});
        }
        more_.notify_one();
    }
    int size() const { return static_cast<int>(workers_.size()); }
    // Workers of the pool made next; 0 for one per core.
    static std::atomic<int>& wanted_size() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<bool>& started() {
        static std::atomic<bool> s{false};
        return s;
    }

private:
    struct Entry {
        std::shared_ptr<Cpiece_hasher::Cclient> client;
        Chash_work work;
    };

    Chash_pool() {
        // Made first, so that it outlives the workers at exit.
        buffers();
        started() = true;
        int n = wanted_size();
        if (n <= 0)
            n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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
                if (c.limit > 0 && c.running >= c.limit) {
                    c.held.push_back(std::move(e.work));
                    continue;
                }
                c.running++;
            }
            Chash_work w = std::move(e.work);
            for (;;) {
                std::vector<Cpiece_hasher::Result> results = perform(w, c.stop);
                bool queued = false;
                {
                    std::lock_guard<std::mutex> lock(c.mutex);
                    if (!c.stop && !results.empty()) {
                        for (Cpiece_hasher::Result& r : results)
                            c.results.push_back(std::move(r));
                        queued = true;
                    }
                }
                // Still counted as running, so the client's owner waits for this.
                if (queued) {
                    c.ready.notify_all();
                    if (c.wake)
                        c.wake();
                }
                std::lock_guard<std::mutex> lock(c.mutex);
                if (c.stop || c.held.empty()) {
                    c.running--;
                    c.idle.notify_all();
                    break;
                }
                w = std::move(c.held.front());
                c.held.pop_front();
            }
        }
    }

    static std::vector<Cpiece_hasher::Result> perform(Chash_work& w,
                                                      const std::atomic<bool>& stop) {
        std::vector<Cpiece_hasher::Result> out;
        if (!w.run) {
            out.push_back(Cpiece_hasher::run_job(w.job, stop));
            return out;
        }
        Cpiece_hasher::Run& run = *w.run;
        const unsigned char* data = run.data.data();
        for (const Cpiece_hasher::Run::Piece& p : run.pieces) {
            if (stop)
                break;
            if (p.read) {
                out.push_back(Cpiece_hasher::hash_piece(data, p.size, p.hash, run.blocks));
                out.back().index = p.index;
            } else {
                out.emplace_back();
                out.back().index = p.index;
            }
            data += p.size;
        }
        if (run.give_back)
            run.give_back(std::move(run.data));
        return out;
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
    std::deque<Chash_work> held;
    std::unique_lock<std::mutex> lock(client_->mutex);
    client_->stop = true;
    client_->idle.wait(lock, [this] { return client_->running == 0; });
    client_->results.clear();
    held.swap(client_->held);
}

void Cpiece_hasher::submit(Job job) {
    Chash_work w;
    w.job = std::move(job);
    Chash_pool::get().submit(client_, std::move(w));
}

void Cpiece_hasher::submit(Run run) {
    Chash_work w;
    w.run = std::make_unique<Run>(std::move(run));
    Chash_pool::get().submit(client_, std::move(w));
}

void Cpiece_hasher::set_limit(int n) {
    std::lock_guard<std::mutex> lock(client_->mutex);
    client_->limit = std::max(0, n);
}

bool Cpiece_hasher::wait_results(int timeout_ms) {
    std::unique_lock<std::mutex> lock(client_->mutex);
    return client_->ready.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [this] { return !client_->results.empty(); });
}

void Cpiece_hasher::take_results(std::vector<Result>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(client_->mutex);
    out.swap(client_->results);
}

int Cpiece_hasher::pool_size() {
    return Chash_pool::get().size();
}

bool Cpiece_hasher::set_pool_size(int n) {
    if (Chash_pool::started())
        return false;
    Chash_pool::wanted_size() = n;
    return true;
}

Cpiece_hasher::Result Cpiece_hasher::hash_piece(const unsigned char* data, int64_t size,
                                                const std::string& hash, bool blocks) {
    Result r;
    r.read = true;
    r.ok = compute_sha1(data, static_cast<size_t>(size)) == hash;
    if (blocks)
        for (int64_t b = 0; b < size; b += merkle_block_size) {
            const char* d = reinterpret_cast<const char*>(data + b);
            r.block_hashes.push_back(
                block_hash(d, d + std::min<int64_t>(merkle_block_size, size - b)));
        }
    return r;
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
