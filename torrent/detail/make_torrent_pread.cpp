#include "torrent/detail/make_torrent_pread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"

namespace {

// A descriptor per file is held open for the whole hashing.
constexpr size_t max_files = 256;
// The workers' buffers together, as the sequential reader's slabs.
constexpr int64_t buffer_memory = 4 << 20;
// A Merkle unit is read in steps of this many bytes, its block hashes taken
// as they come: its hashing costs more than a piece's, so more workers fit.
constexpr int64_t merkle_step = 256 << 10;
constexpr size_t hash_size = 20;
constexpr auto report_interval = std::chrono::milliseconds(20);

class Cparallel_hash {
public:
    Cparallel_hash(const std::vector<Cmake_torrent_entry>& files, bool merkle, int64_t piece_length)
        : files_(files), merkle_(merkle),
          piece_length_(merkle ? make_torrent_merkle_piece_length : piece_length),
          fds_(files.size(), -1), starts_(files.size() + 1, 0), unit_hashes_(files.size()) {}
    Cparallel_hash(const Cparallel_hash&) = delete;
    Cparallel_hash& operator=(const Cparallel_hash&) = delete;
    ~Cparallel_hash() {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }

    bool run(int workers, int64_t total, bool stop_at_unopened,
             const make_torrent_progress& progress, Chashed_data& out) {
        out.files.assign(files_.size(), {});
        // The first and the last report may cancel as well as any other.
        if (progress && !progress(0, total)) {
            out.cancelled = true;
            return true;
        }
        for (size_t f = 0; f < files_.size(); f++) {
            fds_[f] = open(files_[f].path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fds_[f] < 0 && stop_at_unopened) {
                out.unopened = static_cast<int>(f);
                out.open_error = errno;
                return true;
            }
            // A file that cannot be opened is left out of the byte stream.
            int64_t size = fds_[f] >= 0 ? files_[f].size : 0;
            if (fds_[f] >= 0)
                posix_fadvise(fds_[f], 0, 0, POSIX_FADV_SEQUENTIAL);
            starts_[f + 1] = starts_[f] + size;
        }
        int64_t bytes = starts_.back();
        if (merkle_) {
            // Units lie within one file each: the workers take them file by file.
            for (size_t f = 0; f < files_.size(); f++) {
                int64_t count = (starts_[f + 1] - starts_[f] + piece_length_ - 1) / piece_length_;
                unit_hashes_[f].resize(count);
                for (int64_t i = 0; i < count; i++)
                    units_.emplace_back(static_cast<int>(f), i);
            }
            piece_count_ = static_cast<int64_t>(units_.size());
        } else {
            piece_count_ = (bytes + piece_length_ - 1) / piece_length_;
            pieces_.resize(piece_count_ * hash_size);
        }

        std::vector<std::thread> threads;
        for (int i = 0; i < workers; i++)
            threads.emplace_back([this] { work(); });
        int64_t reported = 0;
        for (;;) {
            bool done;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                done = finished_.wait_for(lock, report_interval,
                                          [&] { return running_ == 0 && started_ == workers; });
            }
            int64_t hashed = hashed_;
            if (progress && hashed != reported && !stop_ &&
                !progress(hashed, std::max(total, hashed)))
                stop_ = out.cancelled = true;
            reported = hashed;
            if (done)
                break;
        }
        for (std::thread& t : threads)
            t.join();
        if (short_read_)
            return false;
        if (out.cancelled)
            return true;
        for (size_t f = 0; f < files_.size(); f++) {
            out.files[f].opened = fds_[f] >= 0;
            out.files[f].length = starts_[f + 1] - starts_[f];
            if (merkle_)
                out.files[f].merkle_hash = merkle_fold(std::move(unit_hashes_[f]));
        }
        out.pieces = std::move(pieces_);
        out.hashed = bytes;
        if (progress && !progress(bytes, bytes))
            out.cancelled = true;
        return true;
    }

private:
    void work() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_++;
            running_++;
        }
        std::unique_ptr<unsigned char[]> buffer(
            new unsigned char[merkle_ ? merkle_step : piece_length_]);
        Csha1 sha1;
        while (!stop_) {
            int64_t k = next_piece_.fetch_add(1);
            if (k >= piece_count_)
                break;
            int64_t size = merkle_ ? hash_unit(k, buffer.get()) : read_piece(k, buffer.get());
            if (size < 0) {
                short_read_ = stop_ = true;
                break;
            }
            hashed_ += size;
            if (merkle_)
                continue;
            sha1.reset();
            sha1.write(buffer.get(), static_cast<size_t>(size));
            sha1.digest(reinterpret_cast<unsigned char*>(pieces_.data()) + k * hash_size);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_--;
        }
        finished_.notify_one();
    }

    // Reads Merkle unit `k` from its file in steps through `p` and keeps its
    // hash, the tree over its blocks. Its size; -1 when the file ends early.
    int64_t hash_unit(int64_t k, unsigned char* p) {
        auto [f, i] = units_[k];
        int64_t at = i * piece_length_;
        int64_t size = std::min(piece_length_, starts_[f + 1] - starts_[f] - at);
        std::vector<std::string> leaves;
        leaves.reserve((size + merkle_block_size - 1) / merkle_block_size);
        for (int64_t done = 0; done < size;) {
            int64_t want = std::min(merkle_step, size - done);
            int64_t got = 0;
            while (got < want) {
                ssize_t n =
                    pread(fds_[f], p + got, static_cast<size_t>(want - got), at + done + got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return -1;
                got += n;
            }
            // Steps are whole blocks, so blocks never span two of them.
            for (int64_t b = 0; b < got; b += merkle_block_size)
                leaves.push_back(
                    block_hash(p + b, p + std::min<int64_t>(got, b + merkle_block_size)));
            done += got;
        }
        unit_hashes_[f][i] = merkle_fold(std::move(leaves));
        return size;
    }

    // The piece's bytes from the files it spans; -1 when one ends early.
    int64_t read_piece(int64_t k, unsigned char* p) {
        int64_t at = k * piece_length_;
        int64_t end = std::min(at + piece_length_, starts_.back());
        size_t f = std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1;
        int64_t got = 0;
        while (at < end) {
            while (starts_[f + 1] <= at)
                f++;
            size_t want = static_cast<size_t>(std::min(end, starts_[f + 1]) - at);
            ssize_t n = pread(fds_[f], p + got, want, at - starts_[f]);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            got += n;
            at += n;
        }
        return got;
    }

    const std::vector<Cmake_torrent_entry>& files_;
    bool merkle_;
    int64_t piece_length_; // or the Merkle unit
    std::vector<int> fds_;
    std::vector<int64_t> starts_; // each file's offset in the byte stream, and the end
    int64_t piece_count_ = 0;     // pieces, or Merkle units
    std::string pieces_;          // ordinary: hash_size per piece
    std::vector<std::pair<int, int64_t>> units_; // Merkle: each unit's file and index in it
    std::vector<std::vector<std::string>> unit_hashes_;
    std::atomic<int64_t> next_piece_{0};
    std::atomic<int64_t> hashed_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> short_read_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    int started_ = 0;
    int running_ = 0;
};

} // namespace

int parallel_piece_workers(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                           int64_t piece_length, int threads) {
    int64_t unit = merkle ? make_torrent_merkle_piece_length : piece_length;
    if (threads < 2 || files.empty() || files.size() > max_files || unit <= 0)
        return 0;
    int64_t total = 0;
    for (const Cmake_torrent_entry& f : files)
        total += f.size;
    // Files smaller than a piece on average: a piece would span many files
    // (or Merkle units be small).
    if (total / static_cast<int64_t>(files.size()) < unit)
        return 0;
    int64_t workers = std::min<int64_t>(threads, buffer_memory / (merkle ? merkle_step : unit));
    return workers >= 2 ? static_cast<int>(workers) : 0;
}

bool hash_pieces_in_parallel(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                             int64_t piece_length, int workers, int64_t total,
                             bool stop_at_unopened, const make_torrent_progress& progress,
                             Chashed_data& out) {
    return Cparallel_hash(files, merkle, piece_length)
        .run(workers, total, stop_at_unopened, progress, out);
}
