// Reading and hashing the data of a torrent being made. The calling thread
// reads the files into large slabs; worker threads hash the pieces (or the
// 1 MiB Merkle units) of each full slab while the next one is read.

#include "torrent/detail/make_torrent_hasher.h"
#include "torrent/detail/make_torrent_pread.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"

namespace {

// Slabs of 1 MiB (or one unit when larger): the reader hands on small steps
// and waits only for the oldest of several.
constexpr size_t slab_target_size = 1 << 20;
// Slabs held at once are bounded by this much memory (but at least three),
// whatever the core count. The one reader is the slowest stage (a copy from
// the page cache at 5 to 7 GB/s): a few slabs in flight keep every worker
// busy, more read-ahead only costs memory.
constexpr size_t slab_memory = 4 << 20;
constexpr size_t hash_size = 20;

// A run of bytes read from the files, hashed unit by unit.
struct Cslab {
    Cslab(unsigned char* bytes, size_t size) : data(bytes), capacity(size) {}

    unsigned char* data;
    size_t capacity;
    size_t used = 0;
    size_t unit = 0;                   // ordinary: bytes per unit, the piece length
    int64_t first_unit = 0;            // ordinary: the first unit's piece index
    std::vector<unsigned char> hashes; // hash_size per unit
    std::atomic<int> pending{0};

    // Merkle: the units, up to 1 MiB of one file each, so that a slab holds
    // many small files.
    struct Cpart {
        size_t begin = 0;
        size_t size = 0;
        int file = 0;
        int64_t index = 0; // within the file
    };
    std::vector<Cpart> parts;

    int units() const {
        return parts.empty() ? static_cast<int>((used + unit - 1) / unit)
                             : static_cast<int>(parts.size());
    }
};

class Chash_pool {
public:
    Chash_pool(int threads, bool merkle) : merkle_(merkle) {
        for (int i = 0; i < threads; i++)
            threads_.emplace_back([this] { work(); });
    }
    ~Chash_pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        task_ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    void submit(Cslab* slab) {
        int units = slab->units();
        slab->hashes.resize(units * hash_size);
        slab->pending = units;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < units; i++)
                tasks_.emplace_back(slab, i);
        }
        // The reader wakes one worker, which wakes the next while tasks are
        // left: the reader is the slowest stage and must not spend its time
        // waking threads.
        task_ready_.notify_one();
    }

    // A slab whose units are all hashed; waits for one when `wait`.
    Cslab* take_done(bool wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait)
            done_ready_.wait(lock, [this] { return !done_.empty(); });
        if (done_.empty())
            return nullptr;
        Cslab* s = done_.front();
        done_.pop_front();
        return s;
    }

private:
    void work() {
        Csha1 sha1;
        for (;;) {
            std::pair<Cslab*, int> task;
            bool more;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                task_ready_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = tasks_.front();
                tasks_.pop_front();
                more = !tasks_.empty();
            }
            if (more)
                task_ready_.notify_one();
            hash_unit(*task.first, task.second, sha1);
            if (task.first->pending.fetch_sub(1) == 1) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    done_.push_back(task.first);
                }
                done_ready_.notify_one();
            }
        }
    }

    // `sha1` is the worker's own: a piece costs no allocation.
    void hash_unit(Cslab& s, int i, Csha1& sha1) {
        size_t begin = s.parts.empty() ? i * s.unit : s.parts[i].begin;
        size_t n = s.parts.empty() ? std::min(s.unit, s.used - begin) : s.parts[i].size;
        const unsigned char* p = s.data + begin;
        unsigned char* out = s.hashes.data() + i * hash_size;
        if (!merkle_) {
            sha1.reset();
            sha1.write(p, n);
            sha1.digest(out);
            return;
        }
        std::string h = merkle_unit_hash(p, n);
        std::memcpy(out, h.data(), hash_size);
    }

    bool merkle_;
    std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable done_ready_;
    std::deque<std::pair<Cslab*, int>> tasks_;
    std::deque<Cslab*> done_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Creader {
public:
    Creader(const std::vector<Cmake_torrent_entry>& files, bool merkle, int64_t piece_length,
            int threads, int64_t total, bool stop_at_unopened,
            const make_torrent_progress& progress)
        : files_(files), merkle_(merkle), total_(total), stop_at_unopened_(stop_at_unopened),
          progress_(progress), pool_(std::max(1, threads), merkle) {
        unit_ = merkle ? static_cast<size_t>(make_torrent_merkle_piece_length)
                       : static_cast<size_t>(piece_length);
        slab_size_ = unit_ * std::max<size_t>(1, slab_target_size / unit_);
        max_slabs_ = std::max<size_t>(3, std::min<size_t>(threads + 2, slab_memory / slab_size_));
        out_.files.resize(files.size());
        unit_hashes_.resize(files.size());
    }

    Chashed_data run() {
        // The first and the last report may cancel as well as any other.
        if (progress_ && !progress_(0, total_))
            out_.cancelled = true;
        current_ = take_slab();
        for (size_t f = 0; f < files_.size() && !out_.cancelled && out_.unopened < 0; f++)
            read_file(f);
        if (current_->used > 0 && !out_.cancelled)
            submit_current(false);
        else
            free_.push_back(current_);
        while (in_flight_ > 0)
            harvest(pool_.take_done(true));
        if (merkle_) {
            for (size_t f = 0; f < files_.size(); f++)
                out_.files[f].merkle_hash = merkle_fold(std::move(unit_hashes_[f]));
        }
        if (!out_.cancelled && progress_ && !progress_(out_.hashed, out_.hashed))
            out_.cancelled = true;
        return std::move(out_);
    }

private:
    void read_file(size_t f) {
        int fd = open(files_[f].path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (stop_at_unopened_) {
                out_.unopened = static_cast<int>(f);
                out_.open_error = errno;
            }
            return;
        }
        // The kernel's read-ahead only matters beyond a slab: small files
        // are read in one call.
        int64_t left = files_[f].size;
        if (left >= static_cast<int64_t>(slab_target_size))
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Chashed_file& file = out_.files[f];
        file.opened = true;
        if (merkle_)
            read_merkle_file(fd, f, left);
        while (!merkle_ && left > 0) {
            size_t room = current_->capacity - current_->used;
            ssize_t n = read(fd, current_->data + current_->used,
                             static_cast<size_t>(std::min<int64_t>(left, room)));
            if (n < 0 && errno == EINTR)
                continue;
            // A read error ends the file: it is recorded with the bytes read.
            if (n <= 0)
                break;
            current_->used += n;
            file.length += n;
            left -= n;
            if (current_->used == current_->capacity)
                submit_current(true);
            if (!report_progress())
                break;
        }
        close(fd);
    }

    // Merkle units never span files nor slabs: one starts in a new slab
    // when the rest of the current one cannot hold it.
    void read_merkle_file(int fd, size_t f, int64_t left) {
        Chashed_file& file = out_.files[f];
        for (int64_t index = 0; left > 0; index++) {
            size_t want = static_cast<size_t>(std::min<int64_t>(left, unit_));
            if (current_->capacity - current_->used < want)
                submit_current(true);
            Cslab::Cpart part;
            part.begin = current_->used;
            part.file = static_cast<int>(f);
            part.index = index;
            while (part.size < want) {
                ssize_t n = read(fd, current_->data + current_->used, want - part.size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                part.size += n;
                current_->used += n;
            }
            if (part.size > 0)
                current_->parts.push_back(part);
            file.length += part.size;
            // A read error ends the file: it is recorded with the bytes read.
            if (part.size < want || !report_progress())
                return;
            left -= part.size;
        }
    }

    // Hands the current slab to the workers and, with `next`, starts the
    // slab that follows it in the byte stream.
    void submit_current(bool next) {
        Cslab* s = current_;
        int64_t next_unit = s->first_unit + s->units();
        pool_.submit(s);
        in_flight_++;
        if (!next)
            return;
        current_ = take_slab();
        current_->first_unit = next_unit;
    }

    // The slabs' memory in huge pages where the system allows them: the
    // reader's copy from the page cache then misses the TLB less often. Pages
    // are touched only as slabs are taken.
    static unsigned char* allocate(size_t size) {
        constexpr size_t huge = 2 << 20;
        size_t rounded = (size + huge - 1) / huge * huge;
        void* p = std::aligned_alloc(huge, rounded);
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE);
        else
            p = std::malloc(size);
        return static_cast<unsigned char*>(p);
    }

    Cslab* take_slab() {
        Cslab* s;
        if (!free_.empty()) {
            s = free_.back();
            free_.pop_back();
        } else if (slabs_.size() < max_slabs_) {
            if (!arena_)
                arena_.reset(allocate(max_slabs_ * slab_size_));
            slabs_.push_back(
                std::make_unique<Cslab>(arena_.get() + slabs_.size() * slab_size_, slab_size_));
            s = slabs_.back().get();
        } else {
            s = pool_.take_done(true);
            harvest(s);
            free_.pop_back();
        }
        s->used = 0;
        s->unit = unit_;
        s->first_unit = 0;
        s->parts.clear();
        return s;
    }

    // Collects the hashes of a finished slab and puts it back in the free list.
    void harvest(Cslab* s) {
        in_flight_--;
        size_t bytes = s->units() * hash_size;
        if (merkle_) {
            for (size_t i = 0; i < s->parts.size(); i++) {
                const Cslab::Cpart& part = s->parts[i];
                std::vector<std::string>& units = unit_hashes_[part.file];
                if (units.size() <= static_cast<size_t>(part.index))
                    units.resize(part.index + 1);
                units[part.index].assign(
                    reinterpret_cast<const char*>(s->hashes.data() + i * hash_size), hash_size);
            }
        } else {
            size_t at = s->first_unit * hash_size;
            if (out_.pieces.size() < at + bytes)
                out_.pieces.resize(at + bytes);
            std::memcpy(out_.pieces.data() + at, s->hashes.data(), bytes);
        }
        out_.hashed += s->used;
        free_.push_back(s);
    }

    // Collects finished slabs and tells the caller; false when it cancels.
    bool report_progress() {
        int64_t before = out_.hashed;
        while (Cslab* s = pool_.take_done(false))
            harvest(s);
        if (progress_ && out_.hashed != before &&
            !progress_(out_.hashed, std::max(total_, out_.hashed)))
            out_.cancelled = true;
        return !out_.cancelled;
    }

    const std::vector<Cmake_torrent_entry>& files_;
    bool merkle_;
    int64_t total_;
    bool stop_at_unopened_;
    const make_torrent_progress& progress_;
    size_t unit_ = 0;
    size_t slab_size_ = 0;
    size_t max_slabs_ = 0;
    struct Cfree {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char[], Cfree> arena_; // the slabs' memory, end to end
    std::vector<std::unique_ptr<Cslab>> slabs_;
    std::vector<Cslab*> free_;
    Cslab* current_ = nullptr;
    int in_flight_ = 0;
    std::vector<std::vector<std::string>> unit_hashes_;
    Chashed_data out_;
    // Last member: its destructor joins the workers before the slabs go.
    Chash_pool pool_;
};

} // namespace

std::string merkle_unit_hash(const unsigned char* p, size_t n) {
    std::vector<std::string> leaves;
    leaves.reserve((n + merkle_block_size - 1) / merkle_block_size);
    for (size_t off = 0; off < n; off += merkle_block_size)
        leaves.push_back(block_hash(p + off, p + std::min(n, off + merkle_block_size)));
    return merkle_fold(std::move(leaves));
}

std::string merkle_fold(std::vector<std::string> nodes) {
    if (nodes.empty())
        return {};
    while (nodes.size() > 1) {
        size_t w = 0;
        for (size_t r = 0; r < nodes.size(); r += 2)
            nodes[w++] =
                r + 1 < nodes.size() ? internal_hash(nodes[r], nodes[r + 1]) : std::move(nodes[r]);
        nodes.resize(w);
    }
    return std::move(nodes[0]);
}

Chashed_data hash_torrent_data(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                               int64_t piece_length, int threads, int64_t total,
                               bool stop_at_unopened, const make_torrent_progress& progress) {
    if (int workers = parallel_piece_workers(files, merkle, piece_length, threads); workers > 0) {
        Chashed_data out;
        if (hash_pieces_in_parallel(files, merkle, piece_length, workers, total, stop_at_unopened,
                                    progress, out))
            return out;
    }
    return Creader(files, merkle, piece_length, threads, total, stop_at_unopened, progress).run();
}
