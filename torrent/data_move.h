#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// How far a move of a torrent's data has come; written by the thread that
// moves, read by any other.
struct Cmove_progress {
    std::atomic<int64_t> done{0};  // bytes copied (all of them at once after a rename)
    std::atomic<int64_t> total{0}; // bytes to copy; 0 until known
};

// Moves a file or a folder with everything below it from `from` to `to`,
// which must not exist: a rename where both are on one file system, else a
// copy (modes kept) that deletes the source once it is whole. A copy that
// fails is removed and the source stays. Nothing at `from` moves nothing.
// 0 on success; else 1 with the reason in `problem`.
int move_data(const std::string& from, const std::string& to, Cmove_progress& progress,
              std::string& problem);

// Bytes an unprivileged user may still write at `path` or, when it does not
// exist yet, at its nearest existing parent; -1 when unknown.
int64_t free_space_at(const std::string& path);

// True when `path` (or its nearest existing parent) and `other` lie on one
// file system, so that a rename moves between them.
bool same_file_system(const std::string& path, const std::string& other);

// Bytes of the regular files at or below `path` (links not followed).
int64_t tree_size(const std::string& path);
