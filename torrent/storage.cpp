// The torrent's byte space mapped onto its files: opening, block writes with
// chunk accounting and piece completion, reads, priorities and deletion.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "torrent/positional_io.h"
#include "torrent/torrent.h"
#include "torrent/trash.h"

namespace {

std::string piece_text(int index) {
    return "Piece " + std::to_string(index) + ": ";
}

// True when every block of Merkle piece `index` on disk has the hash that its
// leaf in the file's tree holds. The blocks were checked before they were
// written; this tells whether they reached the disk.
bool merkle_blocks_on_disk(const Ctorrent& t, int index) {
    const Ctorrent_piece& piece = t.pieces[index];
    int64_t start = static_cast<int64_t>(index) * t.piece_size;
    int i = t.file_at(start);
    if (i < 0)
        return false;
    const Ctorrent_file& f = t.files[i];
    std::string bytes(piece.size, '\0');
    if (t.read(start, bytes.data(), piece.size))
        return false;
    int leaf = static_cast<int>((start - f.offset) / merkle_block_size);
    for (int64_t b = 0; b < piece.size; b += merkle_block_size, leaf++) {
        int64_t e = std::min<int64_t>(piece.size, b + merkle_block_size);
        if (!f.merkle_tree.has(leaf) ||
            f.merkle_tree.get(leaf) != block_hash(bytes.data() + b, bytes.data() + e))
            return false;
    }
    return true;
}

} // namespace

bool Ctorrent::merkle_piece_on_disk(int index) const {
    return merkle_blocks_on_disk(*this, index);
}

int Ctorrent::file_at(int64_t offset) const {
    // The last file whose offset is not above the position.
    auto it = std::upper_bound(files.begin(), files.end(), offset,
                               [](int64_t pos, const Ctorrent_file& f) { return pos < f.offset; });
    if (it == files.begin())
        return -1;
    --it;
    if (offset < it->offset || offset >= it->end())
        return -1;
    return static_cast<int>(it - files.begin());
}

int Ctorrent::open_storage(const std::string& where) {
    // A pass or a background check in progress may be reading the files: end
    // them before the files change.
    checker.reset();
    stop_writer();
    stop_hasher();
    upload_cache_.clear();
    location = where;
    park_skipped_files();
    for (Ctorrent_file& f : files) {
        std::string name = file_name(f);
        if (f.open_read_write(name, false) && f.open_read_only(name))
            for (int i = first_piece(f); i <= last_piece(f) && i < piece_count(); i++)
                pieces[i].valid = false;
    }
    // Until the pass has checked a piece it counts as left, so that `left`
    // is 0 only for a torrent known to be complete.
    left = 0;
    for (const Ctorrent_piece& p : pieces)
        left += p.size;
    for (Ctorrent_file& f : files)
        f.left = f.size;
    // Merkle trees are not saved, so only a hashing pass can rebuild them: a
    // quick pass would find no root matching and drop every piece.
    checker = std::make_unique<Chash_checker>(check_on_open || merkle);
    if (!checker->hash)
        while (checker->step(*this))
            ;
    return 0;
}

void Ctorrent::queue_open_storage(const std::string& where) {
    location = where;
    storage_pending = true;
}

bool Ctorrent::open_pending_storage() {
    if (!storage_pending)
        return false;
    storage_pending = false;
    open_storage(location);
    return true;
}

void Ctorrent::close_storage() {
    // A storage never opened keeps the check it was going to run.
    if (storage_pending)
        storage_pending = false;
    else
        check_on_open = checker != nullptr;
    checker.reset();
    stop_writer();
    stop_hasher();
    upload_cache_.clear();
    for (Ctorrent_file& f : files)
        f.close();
}

void Ctorrent::delete_files() {
    Calert a;
    if (!remove_data(location, a))
        return;
    alert(a);
    if (server)
        server->alert(a);
}

void Ctorrent::delete_data(const std::string& location, Ctorrent_host* host) {
    Calert a;
    if (remove_data(location, a) && host)
        host->alert(a);
}

bool Ctorrent::remove_data(const std::string& location, Calert& a) {
    // Nothing was ever written there: nothing to move and nothing to report.
    struct stat st;
    if (::lstat(location.c_str(), &st) != 0 && errno == ENOENT)
        return false;
    std::string error;
    if (move_to_trash(location, error) == 0)
        return false;
    // Where no Trash can take the data it is deleted outright, and the user is
    // told in the torrent's log and in the server's, which outlives the torrent.
    a = remove_tree(location) == 0 ? Calert(now_seconds(), 4,
                                            "Torrent: the Trash could not take the data (" + error +
                                                "); deleted " + location,
                                            std::string())
                                   : Calert(now_seconds(), 3,
                                            "Torrent: the Trash could not take the data (" + error +
                                                "); delete failed: " + location,
                                            std::string());
    return true;
}

void Ctorrent::reopen_read_only(Ctorrent_file& f) {
    write_handles_.clear();
    f.close();
    f.open_read_only(file_name(f));
}

int Ctorrent::read(int64_t offset, void* data, int length) const {
    if (offset < 0 || length < 0)
        return 1;
    auto* out = static_cast<unsigned char*>(data);
    int64_t position = offset;
    int64_t remaining = length;
    int i = file_at(position);
    if (i < 0)
        return remaining ? 1 : 0;
    for (size_t k = static_cast<size_t>(i); remaining && k < files.size(); k++) {
        const Ctorrent_file& f = files[k];
        if (position < f.offset || f.fd < 0)
            return 1;
        int64_t n = std::min(remaining, f.end() - position);
        if (!read_at(f.fd, out, n, position - f.offset))
            return 1;
        out += n;
        position += n;
        remaining -= n;
    }
    return remaining ? 1 : 0;
}

void Ctorrent::write_block(int64_t offset, const void* data, int length) {
    if (offset < 0 || length < 0 || piece_size <= 0)
        return;
    int64_t index64 = offset / piece_size;
    if (index64 >= piece_count())
        return;
    int index = static_cast<int>(index64);
    Ctorrent_piece& piece = pieces[index];
    int64_t start = index64 * piece_size;
    // A block that runs past the end of its piece would overwrite the next
    // piece, which may be valid already: refuse it whole.
    if (offset + length > start + piece.size)
        return;
    if (piece.valid) {
        alert(7, piece_text(index) + "already valid");
        return;
    }
    // Its chunks are all in and being checked: a late duplicate (end mode)
    // must not change the bytes under the check.
    if (piece.verifying)
        return;

    // Chunk accounting: only whole, aligned chunks count.
    bool counted = false;
    int64_t p = offset - start;
    // A position at the piece's end (an empty block there) has no chunk.
    if (p < piece.size && p % piece.chunk_size == 0 &&
        length == piece.chunk_bytes(static_cast<int>(p / piece.chunk_size))) {
        if (piece.chunks.empty()) {
            piece.chunks.assign(piece.chunk_count(), 0);
            piece.chunks_left = piece.chunk_count();
        }
        unsigned char& flag = piece.chunks[p / piece.chunk_size];
        if (!flag) {
            flag = 1;
            piece.chunks_left--;
            counted = true;
            if (!piece.chunks_left) {
                for (Cpeer_link_base* l : piece.peers)
                    l->piece_done(piece);
                piece.peers.clear();
                piece.chunks.clear();
            }
        }
    }

    if (server && server->verify_in_background()) {
        queue_block(index, offset, data, length, counted);
        return;
    }

    // Write the bytes into every file the block overlaps.
    auto* in = static_cast<const unsigned char*>(data);
    int64_t position = offset;
    int64_t remaining = length;
    for (Ctorrent_file& f : files) {
        if (!remaining)
            break;
        if (f.end() <= position)
            continue;
        if (f.offset > position) {
            // Bytes between two files of a Merkle torrent belong to no file.
            int64_t gap = std::min(remaining, f.offset - position);
            in += gap;
            position += gap;
            remaining -= gap;
            if (!remaining)
                break;
        }
        if (f.fd < 0 && f.size)
            f.open_read_write(file_name(f), true, f.priority != skip_priority);
        int64_t n = std::min(remaining, f.end() - position);
        if (f.fd < 0 || f.read_only || !write_at(f.fd, in, n, position - f.offset)) {
            alert(3, piece_text(index) + "write failed");
            running = false;
        }
        in += n;
        position += n;
        remaining -= n;
    }

    if (piece.chunks_left)
        return;
    // A Merkle block was checked against the file's tree before it came here;
    // only the block that completes the chunk table completes the piece, and
    // only when every block of it reached the disk (a write may have failed).
    if (merkle) {
        if (!counted)
            return;
        if (!merkle_blocks_on_disk(*this, index)) {
            alert(4, piece_text(index) + "invalid");
            return;
        }
    } else if (server && server->verify_in_background()) {
        verify_in_background(index);
        return;
    } else {
        std::string bytes(piece.size, '\0');
        read(start, bytes.data(), piece.size);
        if (compute_sha1(bytes) != piece.hash) {
            alert(4, piece_text(index) + "invalid");
            piece_failed(index);
            return;
        }
    }
    complete_piece(index);
}

Cpiece_hasher::Job Ctorrent::piece_job(int index) const {
    const Ctorrent_piece& piece = pieces[index];
    Cpiece_hasher::Job job;
    job.index = index;
    job.position = static_cast<int64_t>(index) * piece_size;
    job.size = piece.size;
    job.hash = piece.hash;
    // The files that `read` would walk for these bytes, in its order.
    int64_t position = job.position;
    int64_t remaining = job.size;
    int i = file_at(position);
    for (size_t k = i < 0 ? files.size() : static_cast<size_t>(i);
         remaining && k < files.size() && position >= files[k].offset; k++) {
        const Ctorrent_file& f = files[k];
        job.files.push_back({file_name(f), f.offset, f.size});
        int64_t n = std::min(remaining, f.end() - position);
        position += n;
        remaining -= n;
    }
    return job;
}

void Ctorrent::verify_in_background(int index) {
    Ctorrent_piece& piece = pieces[index];
    Cpiece_hasher::Job job = piece_job(index);
    if (!hasher) {
        Ctorrent_host* host = server;
        hasher = std::make_unique<Cpiece_hasher>([host] { host->wake(); });
    }
    hasher->submit(std::move(job));
    piece.verifying = true;
}

void Ctorrent::stop_hasher() {
    if (!hasher)
        return;
    hasher.reset();
    for (Ctorrent_piece& p : pieces)
        p.verifying = false;
}

void Ctorrent::collect_verified() {
    collect_written();
    if (!hasher)
        return;
    std::vector<Cpiece_hasher::Result> results;
    hasher->take_results(results);
    for (const Cpiece_hasher::Result& r : results) {
        if (r.index < 0 || r.index >= piece_count())
            continue;
        Ctorrent_piece& piece = pieces[r.index];
        piece.verifying = false;
        if (piece.valid)
            continue;
        if (r.ok) {
            complete_piece(r.index);
        } else {
            alert(4, piece_text(r.index) + "invalid");
            piece_failed(r.index);
            for (auto& l : links)
                l->piece_invalid(r.index);
            for (auto& [url, l] : web_seed_links)
                l->piece_invalid(r.index);
        }
    }
}

void Ctorrent::note_completion() {
    if (left == 0 && completed_time == 0)
        completed_time = now_seconds();
}

void Ctorrent::complete_piece(int index) {
    Ctorrent_piece& piece = pieces[index];
    piece.valid = true;
    left -= piece.size;
    piece_passed(index);
    note_completion();
    if (!left && tracker)
        tracker->set_event(Ctracker_client_base::event_completed);
    int64_t start = static_cast<int64_t>(index) * piece_size;
    int64_t end = start + piece.size;
    int i = file_at(start);
    for (size_t k = i < 0 ? 0 : static_cast<size_t>(i); k < files.size(); k++) {
        Ctorrent_file& f = files[k];
        if (f.offset >= end)
            break;
        int64_t overlap = std::min(end, f.end()) - std::max(start, f.offset);
        if (overlap <= 0)
            continue;
        f.left -= overlap;
        if (!f.left)
            reopen_read_only(f);
    }
    for (auto& l : links)
        l->piece_valid(index);
    for (auto& [url, l] : web_seed_links)
        l->piece_valid(index);
    alert(7, piece_text(index) + "valid");
}

void Ctorrent::set_file_priority(const std::string& path, int priority) {
    for (Ctorrent_file& f : files)
        if (f.path == path) {
            bool was_skipped = f.priority == skip_priority;
            f.priority = static_cast<int8_t>(std::clamp(priority, -128, 127));
            update_piece_priorities();
            if (was_skipped && f.priority != skip_priority)
                file_selected(f);
            else if (!was_skipped && f.priority == skip_priority)
                file_skipped(f);
            return;
        }
}

void Ctorrent::update_piece_priorities() {
    for (Ctorrent_piece& p : pieces)
        p.priority = -128;
    for (const Ctorrent_file& f : files)
        for (int i = first_piece(f); i <= last_piece(f) && i < piece_count(); i++)
            pieces[i].priority = std::max(pieces[i].priority, f.priority);
}

const std::string* Ctorrent::cached_piece(int index) {
    for (size_t k = 0; k < upload_cache_.size(); k++)
        if (upload_cache_[k].first == index) {
            // Most recently used first.
            std::rotate(upload_cache_.begin(), upload_cache_.begin() + k,
                        upload_cache_.begin() + k + 1);
            return &upload_cache_.front().second;
        }
    const Ctorrent_piece& piece = pieces[index];
    std::string bytes(static_cast<size_t>(piece.size), '\0');
    if (read(static_cast<int64_t>(index) * piece_size, bytes.data(), piece.size))
        return nullptr;
    upload_cache_.insert(upload_cache_.begin(), {index, std::move(bytes)});
    // A few pieces at most: about 8 MiB, and always the one just read.
    int64_t total = 0;
    for (size_t k = 0; k < upload_cache_.size(); k++) {
        total += static_cast<int64_t>(upload_cache_[k].second.size());
        if (k > 0 && total > upload_cache_bytes) {
            upload_cache_.resize(k);
            break;
        }
    }
    return &upload_cache_.front().second;
}

int Ctorrent::read_for_upload(int64_t offset, void* data, int length) {
    if (offset < 0 || length <= 0 || piece_size <= 0)
        return read(offset, data, length);
    // A block inside one valid piece comes from the piece cache: a peer asks
    // for a piece's blocks one after another, and one read serves them all.
    int64_t index64 = offset / piece_size;
    if (index64 < piece_count() && pieces[index64].valid) {
        int index = static_cast<int>(index64);
        int64_t at = offset - index64 * piece_size;
        if (at + length <= pieces[index].size) {
            const std::string* bytes = cached_piece(index);
            if (!bytes) {
                lose_piece(index);
                return 1;
            }
            std::memcpy(data, bytes->data() + at, static_cast<size_t>(length));
            return 0;
        }
    }
    if (!read(offset, data, length))
        return 0;
    // Every valid piece the range touches may be the one that lost its bytes:
    // each is read alone to tell.
    int first = static_cast<int>(offset / piece_size);
    int last = static_cast<int>((offset + length - 1) / piece_size);
    for (int i = first; i <= last && i < piece_count(); i++) {
        Ctorrent_piece& piece = pieces[i];
        if (!piece.valid)
            continue;
        std::string bytes(static_cast<size_t>(piece.size), '\0');
        if (!read(static_cast<int64_t>(i) * piece_size, bytes.data(), piece.size))
            continue;
        lose_piece(i);
    }
    return 1;
}

void Ctorrent::lose_piece(int index) {
    upload_cache_.clear();
    Ctorrent_piece& piece = pieces[index];
    piece.valid = false;
    left += piece.size;
    int64_t start = static_cast<int64_t>(index) * piece_size;
    int64_t end = start + piece.size;
    for (Ctorrent_file& f : files) {
        int64_t overlap = std::min(end, f.end()) - std::max(start, f.offset);
        if (overlap <= 0)
            continue;
        if (!f.left || f.read_only) {
            // Complete files are open read-only: it must take the piece again.
            write_handles_.clear();
            f.close();
            f.open_read_write(file_name(f), true, f.priority != skip_priority);
        }
        f.left += overlap;
    }
    alert(3, piece_text(index) + "read failed while uploading; marked missing");
}
