#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/buffer.h"

// One file of a torrent as the files snapshot lists it.
struct Cfile_row {
    int64_t left = 0;
    std::string name; // "/dir/name" inside the torrent; empty for a single-file torrent
    int32_t priority = 0;
    int64_t size = 0;
    std::string hash; // the Merkle root; empty for ordinary torrents
};

// The files of one torrent, by file index in the engine's order. Rows are
// made on the first reading and updated in place afterwards, never removed.
class Cfile_rows {
public:
    // Merges a snapshot of one torrent taken with the files flag. An empty
    // record (the engine has no such torrent) or one that ends early changes
    // nothing and gives false.
    bool read(const Cbuffer& record);

    const std::map<int, Cfile_row>& rows() const { return rows_; }
    const Cfile_row* find(int index) const;
    // The torrent's data path: the file itself, or the top folder.
    const std::string& storage_name() const { return storage_name_; }

private:
    std::map<int, Cfile_row> rows_;
    std::string storage_name_;
};

// Where a file lies on disk: the storage name followed by the file's name.
std::string file_shell_path(const std::string& storage_name, const std::string& name);
// The folder that holds it: the path cut at its last "/"; "/" for a file at
// the top of the tree, and empty when the path names no folder at all (a
// torrent without a location yet).
std::string file_explore_path(const std::string& storage_name, const std::string& name);

// The priorities the Files tab offers, in words. The engine takes any
// number: skip_priority leaves a file out, and among the others a piece
// of a higher number is always asked for before one of a lower number
// (rarity only orders pieces of equal priority), so one step either side
// of normal is enough for "Low" and "High". Other numbers (from the admin
// protocol) are shown as the word of their side.
enum class file_priority { skip, low, normal, high };

constexpr int low_file_priority = -1;
constexpr int normal_file_priority = 0;
constexpr int high_file_priority = 1;

file_priority file_priority_of(int engine_priority);
int engine_priority_of(file_priority priority);
