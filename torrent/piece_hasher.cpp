#include "torrent/piece_hasher.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/sha1.h"
#include "torrent/positional_io.h"

namespace {

// Bytes read and hashed at a time: the buffer stays small whatever the piece
// size, and a stop request is seen between slices.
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

} // namespace

Cpiece_hasher::Cpiece_hasher(std::function<void()> wake)
    : wake_(std::move(wake)), worker_([this] { run(); }) {}

Cpiece_hasher::~Cpiece_hasher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    more_.notify_all();
    worker_.join();
}

void Cpiece_hasher::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    more_.notify_one();
}

void Cpiece_hasher::take_results(std::vector<Result>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(results_);
}

bool Cpiece_hasher::verify(const Job& job, const std::atomic<bool>& stop) {
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(job.size, slice_size)));
    Csha1 sha1;
    int64_t position = job.position;
    int64_t remaining = job.size;
    // The same walk as the torrent's own read: the files in order from the one
    // holding the first byte; a file that cannot be opened (even an empty one)
    // or a byte in no file fails the piece.
    for (const Span& f : job.files) {
        if (!remaining)
            break;
        if (position < f.offset)
            return false;
        Cread_only_file file(f.name);
        if (file.fd < 0)
            return false;
        int64_t n = std::min(remaining, f.offset + f.size - position);
        for (int64_t done = 0; done < n;) {
            if (stop)
                return false;
            int64_t m = std::min(n - done, slice_size);
            if (!read_at(file.fd, buffer.data(), m, position - f.offset + done))
                return false;
            sha1.write(buffer.data(), static_cast<size_t>(m));
            done += m;
        }
        position += n;
        remaining -= n;
    }
    return !remaining && sha1.digest() == job.hash;
}

void Cpiece_hasher::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            more_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        bool ok = verify(job, stop_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            results_.push_back({job.index, ok});
        }
        if (wake_)
            wake_();
    }
}
