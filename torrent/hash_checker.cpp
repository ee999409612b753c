#include "torrent/hash_checker.h"

#include <algorithm>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

namespace {

// Most bytes read ahead of the hashers, whatever the piece size (but one run).
constexpr int64_t most_read_ahead_bytes = 64 << 20;
// Bytes of verdicts one poll applies at most (but one piece), so that a poll
// stays short on the engine thread however far the workers got.
constexpr int64_t poll_bytes = 4 << 20;

} // namespace

Chash_checker::Chash_checker(bool hash_data) : hash(hash_data) {}

Chash_checker::~Chash_checker() {
    // The reader first: it hands runs to the hasher.
    reader_.reset();
    hasher_.reset();
}

void Chash_checker::start(Ctorrent& t) {
    Ctorrent_host* host = t.server;
    hasher_ = std::make_unique<Cpiece_hasher>([host] {
        if (host)
            host->wake();
    });
    int pool = Cpiece_hasher::pool_size();
    int workers = threads > 0 ? std::min(threads, pool) : std::max(1, pool - 1);
    hasher_->set_limit(workers);
    Ccheck_reader::Plan plan;
    plan.blocks = t.merkle;
    plan.files.reserve(t.files.size());
    // A file that could not be opened cannot be read: its pieces fail without
    // a read (a new download checks nothing).
    for (const Ctorrent_file& f : t.files)
        plan.files.push_back({t.file_name(f), f.offset, f.size, !(f.size && f.fd < 0)});
    plan.pieces.reserve(t.pieces.size());
    int64_t largest = 0;
    for (int i = 0; i < t.piece_count(); i++) {
        const Ctorrent_piece& p = t.pieces[i];
        plan.pieces.push_back({static_cast<int64_t>(i) * t.piece_size, p.size, p.hash});
        largest = std::max<int64_t>(largest, p.size);
    }
    // Two runs a worker: one hashed, one waiting, so that the workers never
    // wait for the reader while it keeps up.
    int64_t run = std::max(Ccheck_reader::run_bytes, largest);
    int64_t read_ahead = std::max(run, std::min<int64_t>(2 * workers * run, most_read_ahead_bytes));
    reader_ = std::make_unique<Ccheck_reader>(*hasher_, std::move(plan), piece, read_ahead);
}

bool Chash_checker::poll(Ctorrent& t) {
    if (piece >= t.piece_count())
        return false;
    if (!reader_) {
        if (piece == 0)
            file = 0;
        // With no file to read, every verdict is known at once.
        bool any = false;
        for (const Ctorrent_file& f : t.files)
            any |= f.size && f.fd >= 0;
        if (!any) {
            while (piece < t.piece_count()) {
                Cpiece_hasher::Result r;
                r.index = piece;
                apply(t, &r);
            }
            return false;
        }
        start(t);
    }
    std::vector<Cpiece_hasher::Result> results;
    hasher_->take_results(results);
    for (Cpiece_hasher::Result& r : results)
        if (r.index >= piece && r.index < t.piece_count())
            ready_.emplace(r.index, std::move(r));
    int64_t applied = 0;
    while (!ready_.empty() && ready_.begin()->first == piece && applied < poll_bytes) {
        auto it = ready_.begin();
        applied += t.pieces[piece].size;
        apply(t, &it->second);
        ready_.erase(it);
    }
    if (piece >= t.piece_count())
        return false;
    // Verdicts left for the next poll: no worker will wake the loop for them.
    if (next_ready() && t.server)
        t.server->wake();
    return true;
}

bool Chash_checker::next_ready() const {
    return !ready_.empty() && ready_.begin()->first == piece;
}

void Chash_checker::wait(int timeout_ms) {
    if (hasher_ && !next_ready())
        hasher_->wait_results(timeout_ms);
}

int64_t Chash_checker::most_read_ahead() const {
    return reader_ ? reader_->most_read_ahead() : 0;
}

int64_t Chash_checker::read_ahead() const {
    return reader_ ? reader_->read_ahead() : 0;
}

bool Chash_checker::step(Ctorrent& t) {
    if (piece >= t.piece_count())
        return false;
    if (piece == 0)
        file = 0;
    apply(t, nullptr);
    return true;
}

void Chash_checker::apply(Ctorrent& t, const Cpiece_hasher::Result* r) {
    Ctorrent_piece& p = t.pieces[piece];
    if (r) {
        if (!t.merkle) {
            p.valid = r->ok;
        } else if (file < t.files.size()) {
            Cmerkle_tree& tree = t.files[file].merkle_tree;
            bool complete = tree.root() == t.files[file].merkle_hash;
            p.valid = r->read;
            // A failed read leaves blocks without a hash: they fail the piece
            // and their leaves stay unset, but the walk keeps its place.
            int64_t blocks = (p.size + merkle_block_size - 1) / merkle_block_size;
            for (int64_t b = 0; b < blocks; b++) {
                if (static_cast<size_t>(b) >= r->block_hashes.size()) {
                    p.valid = false;
                    leaf++;
                    continue;
                }
                const std::string& h = r->block_hashes[static_cast<size_t>(b)];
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
    // Every piece counted as left when the pass began.
    if (p.valid)
        t.left -= p.size;

    int64_t rest = p.size;
    while (rest > 0 && file < t.files.size()) {
        Ctorrent_file& f = t.files[file];
        int64_t n = std::min(rest, f.size - file_pos);
        if (p.valid)
            f.left -= n;
        file_pos += n;
        rest -= n;
        if (file_pos >= f.size)
            end_file(t);
    }
    piece++;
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
    bool more = checker->hash ? checker->poll(*this) : checker->step(*this);
    if (more && !checker->hash) {
        while (checker->step(*this))
            ;
        more = false;
    }
    if (more)
        return true;
    checker.reset();
    check_on_open = false;
    // Data complete at open counts as completed when the pass finds it so.
    note_completion();
    int64_t held = piece_size > 0 ? (size - left + piece_size - 1) / piece_size : 0;
    alert(7, "Torrent: " + std::to_string(held) + "/" + std::to_string(piece_count()));
    alert(7, "Torrent: " + std::to_string(piece_size / 1024) + " kb/piece");
    return false;
}
