#pragma once

#include <cstdint>
#include <vector>

#include "torrent/detail/make_torrent_hasher.h"
#include "torrent/make_torrent.h"

// Hashing a torrent of a few large files: every worker reads the next piece
// (or 1 MiB Merkle unit) itself (pread) into its own buffer and hashes it, so
// that the copies from the page cache run on all the cores instead of on one
// reader. Pieces are taken in order, so the reads stay nearly sequential.

// The workers this way would use, or 0 when it does not fit: one thread,
// many or small files (a file held open per entry, a piece spanning many
// files), or pieces too large for two buffers in the read-ahead budget.
int parallel_piece_workers(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                           int64_t piece_length, int threads);

// As hash_torrent_data, on `workers` threads. False when a file was shorter
// than listed (it changed under the reading): the pieces after it would
// shift, so the caller reads the files again in order.
bool hash_pieces_in_parallel(const std::vector<Cmake_torrent_entry>& files, bool merkle,
                             int64_t piece_length, int workers, int64_t total,
                             bool stop_at_unopened, const make_torrent_progress& progress,
                             Chashed_data& out);
