// Received blocks go to the shared block writer; the loop learns of each
// write when it is done. A piece whose chunks are all in waits for its
// writes before it is hashed, and a failed write takes its chunk back (it is
// asked for again) and stops the torrent with an error that is retried every
// minute.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "torrent/torrent.h"

namespace {

constexpr int disk_retry_seconds = 60;
// Bytes a torrent may have queued for writing; past this (a disk slower than
// the peers) blocks are written on the loop, which holds the memory in check.
constexpr int64_t write_queue_limit = 8 << 20;

std::string piece_text(int index) {
    return "Piece " + std::to_string(index) + ": ";
}

} // namespace

void Ctorrent::queue_block(int index, int64_t offset, const void* data, int length, bool counted) {
    Ctorrent_piece& piece = pieces[index];
    Cblock_writer::Job job;
    job.index = index;
    job.offset = offset;
    job.size = length;
    job.counted = counted;
    const auto* in = static_cast<const unsigned char*>(data);
    if (!spare_buffers_.empty()) {
        job.data = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
    }
    job.data.assign(in, in + length);
    int error = 0;
    int64_t position = offset;
    int64_t remaining = length;
    for (size_t k = 0; k < files.size(); k++) {
        Ctorrent_file& f = files[k];
        if (!remaining)
            break;
        if (f.end() <= position)
            continue;
        if (f.offset > position) {
            // Bytes between two files of a Merkle torrent belong to no file.
            int64_t gap = std::min(remaining, f.offset - position);
            position += gap;
            remaining -= gap;
            if (!remaining)
                break;
        }
        if (f.fd < 0 && f.size &&
            f.open_read_write(file_name(f), true, f.priority != skip_priority))
            error = errno ? errno : EIO;
        int64_t n = std::min(remaining, f.end() - position);
        Cblock_writer::Part part;
        part.position = position - f.offset;
        part.from = position - offset;
        part.size = n;
        if (f.fd < 0 || f.read_only) {
            if (!error)
                error = f.read_only ? EROFS : EBADF;
        } else {
            part.file = write_handle(k);
            if (part.file->fd < 0 && !error)
                error = errno ? errno : EMFILE;
        }
        job.parts.push_back(std::move(part));
        position += n;
        remaining -= n;
    }
    piece.writes_pending++;
    if (counted && !piece.chunks_left) {
        // Its chunks are all in: neither asked for nor written again until
        // its writes are done and its check has ended.
        piece.verifying = true;
        piece.assembled = true;
        job.urgent = true;
    }
    if (error) {
        Cblock_writer::Result r;
        r.index = index;
        r.offset = offset;
        r.size = size;
        r.counted = counted;
        r.error = error;
        block_written(r);
        return;
    }
    if (!writer) {
        Ctorrent_host* host = server;
        writer = std::make_unique<Cblock_writer>([host] { host->wake(); });
    }
    if (writer->queued_bytes() > write_queue_limit) {
        block_written(Cblock_writer::write(job));
        return;
    }
    bool urgent = job.urgent;
    writer->submit(std::move(job));
    // The block that completes a piece goes at once: the piece's check waits.
    if (urgent)
        writer->flush();
}

std::shared_ptr<const Cblock_writer::Handle> Ctorrent::write_handle(size_t k) {
    if (write_handles_.size() != files.size())
        write_handles_.assign(files.size(), nullptr);
    auto& h = write_handles_[k];
    // A file closed and opened again since (a number used anew) gets a new one.
    if (!h || h->source != files[k].fd)
        h = std::make_shared<const Cblock_writer::Handle>(files[k].fd);
    return h;
}

void Ctorrent::collect_written() {
    if (!writer)
        return;
    std::vector<Cblock_writer::Result> results;
    writer->take_results(results);
    for (Cblock_writer::Result& r : results) {
        block_written(r);
        if (spare_buffers_.size() < 64 && r.data.capacity())
            spare_buffers_.push_back(std::move(r.data));
    }
}

void Ctorrent::block_written(const Cblock_writer::Result& r) {
    if (r.index < 0 || r.index >= piece_count())
        return;
    Ctorrent_piece& piece = pieces[r.index];
    if (piece.writes_pending > 0)
        piece.writes_pending--;
    if (!r.ok) {
        if (piece.assembled) {
            piece.write_failed = true;
        } else if (r.counted && !piece.chunks.empty()) {
            int64_t p = r.offset - static_cast<int64_t>(r.index) * piece_size;
            auto k = static_cast<size_t>(p / piece.chunk_size);
            if (k < piece.chunks.size() && piece.chunks[k]) {
                piece.chunks[k] = 0;
                piece.chunks_left++;
            }
        }
        disk_failed(piece_text(r.index) + "write failed: " + std::strerror(r.error));
    }
    if (piece.writes_pending || !piece.assembled)
        return;
    piece.assembled = false;
    if (piece.write_failed) {
        // Some of it never reached the disk: the whole piece is asked for again.
        piece.write_failed = false;
        piece.verifying = false;
        piece.chunks.clear();
        piece.chunks_left = 0;
        return;
    }
    if (merkle) {
        piece.verifying = false;
        if (merkle_piece_on_disk(r.index))
            complete_piece(r.index);
        else
            alert(4, piece_text(r.index) + "invalid");
        return;
    }
    verify_in_background(r.index);
}

void Ctorrent::disk_failed(const std::string& text) {
    if (disk_error.empty()) {
        alert(3, text);
        if (server)
            server->alert(Calert(now_seconds(), 3, text, location));
    }
    disk_error = text;
    disk_error_time = now_seconds();
    if (running)
        stopped_by_disk_error = true;
    running = false;
}

void Ctorrent::retry_after_disk_error() {
    if (disk_error.empty() || now_seconds() - disk_error_time < disk_retry_seconds)
        return;
    disk_error.clear();
    if (stopped_by_disk_error) {
        stopped_by_disk_error = false;
        running = true;
        alert(5, "Torrent: writing again after a write error");
    }
}

void Ctorrent::stop_writer() {
    // Blocks still queued are written before the files close.
    collect_written();
    writer.reset();
    write_handles_.clear();
    spare_buffers_.clear();
    for (Ctorrent_piece& p : pieces) {
        p.writes_pending = 0;
        if (p.assembled) {
            // Written but not checked: the next check pass decides.
            p.assembled = false;
            p.write_failed = false;
            p.verifying = false;
        }
    }
}
