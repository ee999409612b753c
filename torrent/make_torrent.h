#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Making a new .torrent file from local files and folders: the file list
// rules, the piece length, the hashing, the metainfo and the output. Shared by
// the make-torrent dialog and `zev make`.

constexpr int64_t make_torrent_merkle_piece_length = 1 << 20;
constexpr int64_t make_torrent_min_piece_length = 1 << 18;
// The largest piece length that readers of .torrent files accept.
constexpr int64_t make_torrent_max_piece_length = 1 << 24;
// The smallest piece length that may be chosen instead of the automatic one.
constexpr int64_t make_torrent_min_chosen_piece_length = 1 << 14;

// A piece length that may be chosen: a power of two from 16 KiB to 16 MiB.
bool make_torrent_piece_length_ok(int64_t length);
// "auto" (0), a count of bytes, or one with a unit: K, KiB, M, MiB (any
// case). -1 for anything else, including lengths that may not be chosen.
int64_t parse_piece_length(std::string_view text);
// A web seed URL the torrent may carry: http:// or https:// with a host.
bool make_torrent_web_seed_ok(std::string_view url);
// The number of pieces of `total_size` bytes.
int64_t make_torrent_piece_count(int64_t total_size, int64_t piece_length);

// One file of the list: its full path, its size and identity when it was
// added.
struct Cmake_torrent_entry {
    std::string path;
    int64_t size = 0;
    uint64_t device = 0; // st_dev and st_ino, which tell the file apart from the output
    uint64_t inode = 0;
};

// The text after the last slash (trailing slashes ignored).
std::string path_base_name(std::string_view path);

// Adds one path by the file list rules: "desktop.ini" and "thumbs.db" (any
// case) are skipped; a folder sets `name` to its base name when `name` is
// empty and adds its entries recursively, skipping those beginning with ".",
// in name order; a regular file of size 0 is skipped, any other is appended.
// Paths whose attributes cannot be read, and folders that cannot be listed,
// are appended to `unreadable` when it is given.
void add_torrent_path(const std::string& path, std::vector<Cmake_torrent_entry>& files,
                      std::string& name, std::vector<std::string>* unreadable = nullptr);

// True when the list holds a file (the dialog's Save button).
inline bool make_torrent_list_ok(size_t file_count) {
    return file_count >= 1;
}

// Merkle torrents use 1 MiB; otherwise the smallest of 256 KiB, 512 KiB, ...
// that gives at most 4096 full pieces, but never more than 16 MiB.
int64_t make_torrent_piece_length(int64_t total_size, bool merkle);

// The trackers text split at every CR, LF and space; each non-empty piece is
// one tier holding one URL.
std::vector<std::string> split_tracker_tiers(std::string_view text);

enum class make_torrent_status {
    ok = 0,
    no_files,            // nothing in the list after the skip rules
    duplicate_names,     // two files share a base name (the message names them)
    bad_name,            // a name that readers of the torrent would refuse
    unreadable_file,     // with refuse_unreadable: a path cannot be read
    nothing_readable,    // no listed file could be read; nothing written
    output_not_writable, // the output file cannot be created or written
    bad_option,          // a piece length or web seed that may not be used
    cancelled,           // the progress callback asked to stop; nothing written
};

std::string_view make_torrent_status_text(make_torrent_status status);

struct Cmake_torrent_options {
    // Files and folders in the order they were added; folders are scanned by
    // add_torrent_path's rules.
    std::vector<std::string> paths;
    // The torrent's name when it holds several files. Empty: the first
    // folder's base name, else the output file's name without ".torrent".
    std::string name;
    std::string tracker;  // "announce", kept even when empty
    std::string trackers; // announce-list tiers, split at CR, LF and space
    bool merkle = false;
    // 0: make_torrent_piece_length's choice; else one that
    // make_torrent_piece_length_ok takes.
    int64_t piece_length = 0;
    bool private_torrent = false; // "private" 1 in the info dictionary
    std::string comment;          // "comment", left out when empty
    std::string source;           // the info dictionary's "source", left out when empty
    // "url-list": a string for one URL, a list for several.
    std::vector<std::string> web_seeds;
    // Even one file lies in a folder named after the torrent (as when a
    // folder of one file was added). make_torrent also does so when one of
    // the paths is a folder.
    bool keep_folder = false;
    std::string output; // the .torrent file to write
    int threads = 0;    // hashing threads; 0: one per core this process may use
    // Refuse (unreadable_file) instead of leaving out paths that cannot be
    // read; the command line wants this, the dialog does not.
    bool refuse_unreadable = false;
};

// Called on the making thread with the bytes hashed so far and the expected
// total: first with 0, then as data is hashed, last with both equal to the
// bytes hashed. Returning false cancels (no file is written).
using make_torrent_progress = std::function<bool(int64_t hashed, int64_t total)>;

struct Cmake_torrent_result {
    make_torrent_status status = make_torrent_status::ok;
    std::string message;   // for the user; empty on success
    std::string info_hash; // 20 bytes: SHA-1 of the encoded info dictionary
    std::string name;
    int64_t size = 0; // bytes in the torrent
    int64_t piece_length = 0;
    int file_count = 0;   // files in the torrent
    bool gzipped = false; // the Merkle torrent was written in its gzip form
    // Paths that could not be read and files that became empty, left out.
    std::vector<std::string> left_out;

    bool ok() const { return status == make_torrent_status::ok; }
};

// Scans the paths, hashes the data and writes the .torrent file through a
// temporary file in the output's folder that is flushed and renamed into
// place, so that no half file ever stands under the output name.
Cmake_torrent_result make_torrent(const Cmake_torrent_options& options,
                                  const make_torrent_progress& progress = {});
