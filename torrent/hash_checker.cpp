#include "torrent/hash_checker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

namespace {

constexpr int64_t round_bytes = 4194304;

} // namespace

// The helper thread: reads one run of pieces at a time into its own buffer.
class Chash_checker::Cprefetch {
public:
    explicit Cprefetch(const Ctorrent& t) : torrent_(t), worker_([this] { run(); }) {}
    ~Cprefetch() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    void request(int32_t first, int32_t count, int64_t position, int64_t size) {
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [this] { return !busy_; });
            first_ = first;
            count_ = count;
            position_ = position;
            size_ = size;
            pending_ = true;
            read_first_ = -1;
        }
        cv_.notify_all();
    }

    // Hands over the run starting at `first` when it was asked for.
    bool take(int32_t first, std::vector<unsigned char>& out, bool& ok, int32_t& count) {
        std::unique_lock<std::mutex> l(m_);
        if (first_ != first)
            return false;
        cv_.wait(l, [this, first] { return read_first_ == first; });
        out.swap(data_);
        ok = ok_;
        count = count_;
        first_ = -1;
        read_first_ = -1;
        return true;
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            pending_ = false;
            busy_ = true;
            int32_t first = first_;
            int64_t position = position_;
            int64_t size = size_;
            l.unlock();
            data_.resize(static_cast<size_t>(size));
            bool ok = torrent_.read(position, data_.data(), static_cast<int>(size)) == 0;
            l.lock();
            busy_ = false;
            ok_ = ok;
            read_first_ = first;
            cv_.notify_all();
        }
    }

    const Ctorrent& torrent_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<unsigned char> data_;
    int32_t first_ = -1;      // the run asked for
    int32_t read_first_ = -1; // the run whose read has ended
    int32_t count_ = 0;
    int64_t position_ = 0;
    int64_t size_ = 0;
    bool pending_ = false;
    bool busy_ = false;
    bool ok_ = false;
    bool stop_ = false;
    std::thread worker_; // last: starts once the fields above exist
};

Chash_checker::Chash_checker(bool hash_data) : hash(hash_data) {}

Chash_checker::~Chash_checker() = default;

void Chash_checker::request_run(Ctorrent& t, int32_t first) {
    if (first >= t.piece_count())
        return;
    // Pieces of a Merkle torrent are not contiguous across files: one at a time.
    int64_t wanted = t.merkle ? 1 : std::max<int64_t>(1, round_bytes / t.piece_size);
    int32_t count = static_cast<int32_t>(std::min<int64_t>(wanted, t.piece_count() - first));
    int64_t position = static_cast<int64_t>(first) * t.piece_size;
    int64_t size =
        static_cast<int64_t>(count - 1) * t.piece_size + t.pieces[first + count - 1].size;
    if (!prefetch_)
        prefetch_ = std::make_unique<Cprefetch>(t);
    prefetch_->request(first, count, position, size);
}

const unsigned char* Chash_checker::piece_data(Ctorrent& t, bool& ok) {
    if (piece < run_first_ || piece >= run_first_ + run_count_) {
        run_count_ = 0;
        int32_t count = 0;
        if (prefetch_ && prefetch_->take(piece, run_, run_ok_, count)) {
            run_first_ = piece;
            run_count_ = count;
        }
        // Ask for the next run now, so that it is read while this one is hashed.
        request_run(t, run_count_ ? piece + run_count_ : piece + 1);
    }
    if (run_count_ && run_ok_) {
        ok = true;
        return run_.data() + static_cast<int64_t>(piece - run_first_) * t.piece_size;
    }
    const Ctorrent_piece& p = t.pieces[piece];
    data_.resize(static_cast<size_t>(p.size));
    ok = t.read(static_cast<int64_t>(piece) * t.piece_size, data_.data(), p.size) == 0;
    return data_.data();
}

bool Chash_checker::step(Ctorrent& t) {
    if (piece >= t.piece_count())
        return false;
    if (piece == 0)
        file = 0;
    Ctorrent_piece& p = t.pieces[piece];
    if (hash) {
        bool read = false;
        const unsigned char* data = piece_data(t, read);
        size_t size = static_cast<size_t>(p.size);
        if (!t.merkle) {
            p.valid = read && compute_sha1(data, size) == p.hash;
        } else if (file < t.files.size()) {
            Cmerkle_tree& tree = t.files[file].merkle_tree;
            bool complete = tree.root() == t.files[file].merkle_hash;
            p.valid = read;
            for (size_t b = 0; b < size; b += merkle_block_size) {
                size_t e = std::min(size, b + merkle_block_size);
                std::string h = block_hash(data + b, data + e);
                if (leaf < tree.leaf_count()) {
                    if (!complete)
                        tree.set_leaf(leaf, h);
                    else if (p.valid)
                        p.valid = tree.has(leaf) && tree.get(leaf) == h;
                } else {
                    p.valid = false;
                }
                leaf++;
            }
        }
    }
    if (!p.valid)
        t.left += p.size;

    int64_t rest = p.size;
    while (rest > 0 && file < t.files.size()) {
        Ctorrent_file& f = t.files[file];
        int64_t n = std::min(rest, f.size - file_pos);
        if (!p.valid)
            f.left += n;
        file_pos += n;
        rest -= n;
        if (file_pos >= f.size)
            end_file(t);
    }
    piece++;
    return true;
}

void Chash_checker::end_file(Ctorrent& t) {
    Ctorrent_file& f = t.files[file];
    if (t.merkle && f.merkle_tree.root() != f.merkle_hash) {
        int first = t.first_piece(f);
        int count = static_cast<int>((f.size + t.piece_size - 1) / t.piece_size);
        for (int i = first; i < first + count && i < t.piece_count(); i++)
            if (t.pieces[i].valid) {
                t.pieces[i].valid = false;
                t.left += t.pieces[i].size;
            }
        f.left = f.size;
        f.merkle_tree.clear();
        f.merkle_tree.set_root(f.merkle_hash);
    }
    if (!f.left)
        t.reopen_read_only(f);
    file_pos = 0;
    leaf = 0;
    file++;
}

bool Ctorrent::check_round() {
    if (!checker)
        return false;
    int64_t n = std::max<int64_t>(1, round_bytes / std::max<int64_t>(1, piece_size));
    for (int64_t i = 0; i < n; i++)
        if (!checker->step(*this)) {
            checker.reset();
            check_on_open = false;
            int64_t held = piece_size > 0 ? (size - left + piece_size - 1) / piece_size : 0;
            alert(7, "Torrent: " + std::to_string(held) + "/" + std::to_string(piece_count()));
            alert(7, "Torrent: " + std::to_string(piece_size / 1024) + " kb/piece");
            return false;
        }
    return true;
}
