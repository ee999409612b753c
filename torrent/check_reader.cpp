#include "torrent/check_reader.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "torrent/positional_io.h"

// Bytes out with the hashers, and the buffers they gave back.
struct Ccheck_reader::Cbudget {
    std::mutex mutex;
    std::condition_variable freed;
    int64_t out = 0;
    int64_t most = 0;
    bool stop = false;
    std::vector<std::vector<unsigned char>> spare;
};

namespace {

// Pieces of a run at most, so that runs of pieces not read stay small too.
constexpr size_t run_pieces = 4096;

} // namespace

Ccheck_reader::Ccheck_reader(Cpiece_hasher& hasher, Plan plan, int first, int64_t read_ahead)
    : hasher_(hasher), plan_(std::move(plan)), read_ahead_(read_ahead),
      budget_(std::make_shared<Cbudget>()) {
    thread_ = std::thread([this, first] { run(first); });
}

Ccheck_reader::~Ccheck_reader() {
    {
        std::lock_guard<std::mutex> lock(budget_->mutex);
        budget_->stop = true;
    }
    budget_->freed.notify_all();
    thread_.join();
    close_files_before(plan_.files.size());
}

int64_t Ccheck_reader::most_read_ahead() const {
    std::lock_guard<std::mutex> lock(budget_->mutex);
    return budget_->most;
}

void Ccheck_reader::run(int first) {
    std::shared_ptr<Cbudget> budget = budget_;
    size_t i = static_cast<size_t>(std::max(0, first));
    while (i < plan_.pieces.size()) {
        Cpiece_hasher::Run r;
        r.blocks = plan_.blocks;
        int64_t bytes = 0;
        size_t end = i;
        while (end < plan_.pieces.size() && end - i < run_pieces &&
               (end == i || bytes + plan_.pieces[end].size <= std::max(run_bytes, bytes)))
            bytes += plan_.pieces[end++].size;
        std::vector<unsigned char> data;
        {
            std::unique_lock<std::mutex> lock(budget->mutex);
            budget->freed.wait(lock, [&] {
                return budget->stop || budget->out == 0 || budget->out + bytes <= read_ahead_;
            });
            if (budget->stop)
                return;
            budget->out += bytes;
            budget->most = std::max(budget->most, budget->out);
            if (!budget->spare.empty()) {
                data = std::move(budget->spare.back());
                budget->spare.pop_back();
            }
        }
        data.resize(static_cast<size_t>(bytes));
        unsigned char* out = data.data();
        for (size_t k = i; k < end; k++) {
            const Piece& p = plan_.pieces[k];
            bool read = read_piece(p, out);
            r.pieces.push_back({static_cast<int>(k), p.size, p.hash, read});
            out += p.size;
        }
        r.data = std::move(data);
        r.give_back = [budget, bytes](std::vector<unsigned char> b) {
            {
                std::lock_guard<std::mutex> lock(budget->mutex);
                budget->out -= bytes;
                // Kept whatever their number: no more are ever made than fit
                // in the read-ahead at once, and a fresh one faults its pages in.
                budget->spare.push_back(std::move(b));
            }
            budget->freed.notify_all();
        };
        hasher_.submit(std::move(r));
        i = end;
    }
}

int Ccheck_reader::file_at(int64_t position) const {
    // The last file whose offset is not above the position, if it holds it.
    const std::vector<File>& files = plan_.files;
    auto it = std::upper_bound(files.begin(), files.end(), position,
                               [](int64_t pos, const File& f) { return pos < f.offset; });
    if (it == files.begin())
        return -1;
    --it;
    if (position >= it->offset + it->size)
        return -1;
    return static_cast<int>(it - files.begin());
}

// The same walk as the torrent's own read: the files in order from the one
// holding the first byte; a file that cannot be opened (even an empty one)
// or a byte in no file fails the piece.
bool Ccheck_reader::read_piece(const Piece& p, unsigned char* out) {
    int64_t position = p.position;
    int64_t remaining = p.size;
    int first = file_at(position);
    if (first < 0)
        return false;
    close_files_before(static_cast<size_t>(first));
    for (size_t k = static_cast<size_t>(first);
         remaining && k < plan_.files.size() && position >= plan_.files[k].offset; k++) {
        const File& f = plan_.files[k];
        if (!f.readable)
            return false;
        int fd = open_file(k);
        if (fd < 0)
            return false;
        int64_t n = std::min(remaining, f.offset + f.size - position);
        if (!read_at(fd, out, n, position - f.offset))
            return false;
        out += n;
        position += n;
        remaining -= n;
    }
    return remaining == 0;
}

int Ccheck_reader::open_file(size_t index) {
    for (const auto& [k, fd] : open_)
        if (k == index)
            return fd;
    int fd = ::open(plan_.files[index].name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    open_.emplace_back(index, fd);
    return fd;
}

void Ccheck_reader::close_files_before(size_t index) {
    auto keep = std::remove_if(open_.begin(), open_.end(), [index](const auto& e) {
        if (e.first >= index)
            return false;
        if (e.second >= 0)
            ::close(e.second);
        return true;
    });
    open_.erase(keep, open_.end());
}
