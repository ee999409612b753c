#include "torrent/hash_checker.h"

#include <algorithm>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

namespace {

constexpr int64_t round_bytes = 4194304;

} // namespace

bool Chash_checker::step(Ctorrent& t) {
    if (piece >= t.piece_count())
        return false;
    if (piece == 0)
        file = 0;
    Ctorrent_piece& p = t.pieces[piece];
    int64_t position = static_cast<int64_t>(piece) * t.piece_size;
    if (hash) {
        data_.resize(static_cast<size_t>(p.size));
        bool read = t.read(position, data_.data(), p.size) == 0;
        if (!t.merkle) {
            p.valid = read && compute_sha1(data_.data(), data_.size()) == p.hash;
        } else if (file < t.files.size()) {
            Cmerkle_tree& tree = t.files[file].merkle_tree;
            bool complete = tree.root() == t.files[file].merkle_hash;
            p.valid = read;
            for (size_t b = 0; b < data_.size(); b += merkle_block_size) {
                size_t e = std::min(data_.size(), b + merkle_block_size);
                std::string h = block_hash(data_.data() + b, data_.data() + e);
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
