#include "torrent/hash_checker.h"

#include <algorithm>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

namespace {

constexpr int64_t round_bytes = 4194304;

} // namespace

Chash_checker::Chash_checker(bool hash_data) : hash(hash_data) {}

Chash_checker::~Chash_checker() = default;

void Chash_checker::start_round(Ctorrent& t) {
    if (!hasher_) {
        Ctorrent_host* host = t.server;
        hasher_ = std::make_unique<Cpiece_hasher>([host] {
            if (host)
                host->wake();
        });
    }
    int64_t wanted = std::max<int64_t>(1, round_bytes / std::max<int64_t>(1, t.piece_size));
    round_first_ = piece;
    round_count_ = static_cast<int32_t>(std::min<int64_t>(wanted, t.piece_count() - piece));
    round_done_ = 0;
    round_.assign(static_cast<size_t>(round_count_), Cpiece_hasher::Result());
    round_in_.assign(static_cast<size_t>(round_count_), false);
    for (int32_t i = 0; i < round_count_; i++) {
        Cpiece_hasher::Job job = t.piece_job(round_first_ + i);
        // A piece in a file that could not be opened cannot be read: its
        // verdict needs no worker (a new download checks nothing).
        bool readable = !job.files.empty();
        int64_t end = job.position + job.size;
        int first = t.file_at(job.position);
        for (size_t k = first < 0 ? t.files.size() : static_cast<size_t>(first);
             k < t.files.size() && t.files[k].offset < end; k++)
            if (t.files[k].size && t.files[k].fd < 0)
                readable = false;
        if (!readable) {
            round_[i].index = round_first_ + i;
            round_in_[i] = true;
            round_done_++;
            continue;
        }
        job.blocks = t.merkle;
        hasher_->submit(std::move(job));
    }
}

bool Chash_checker::poll(Ctorrent& t) {
    if (piece >= t.piece_count())
        return false;
    if (piece == 0 && !round_count_)
        file = 0;
    // Rounds whose verdicts need no worker follow each other at once.
    for (;;) {
        if (!round_count_) {
            start_round(t);
            // Its workers answer later, and wake the loop.
            if (round_done_ < round_count_)
                return true;
        }
        std::vector<Cpiece_hasher::Result> results;
        hasher_->take_results(results);
        for (Cpiece_hasher::Result& r : results) {
            int32_t k = r.index - round_first_;
            if (k < 0 || k >= round_count_ || round_in_[k])
                continue;
            round_in_[k] = true;
            round_[k] = std::move(r);
            round_done_++;
        }
        if (round_done_ < round_count_)
            return true;
        for (int32_t k = 0; k < round_count_; k++)
            apply(t, &round_[k]);
        round_count_ = 0;
        if (piece >= t.piece_count())
            return false;
    }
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
    int64_t held = piece_size > 0 ? (size - left + piece_size - 1) / piece_size : 0;
    alert(7, "Torrent: " + std::to_string(held) + "/" + std::to_string(piece_count()));
    alert(7, "Torrent: " + std::to_string(piece_size / 1024) + " kb/piece");
    return false;
}
