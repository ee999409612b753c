#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/merkle_tree.h"

class Cstream_writer;

// One file of a torrent: where it lies in the torrent's byte space and on
// disk. Owns its open handle (closed on destruction; moves hand it over).
class Ctorrent_file {
public:
    Ctorrent_file() = default;
    Ctorrent_file(const Ctorrent_file&) = delete;
    Ctorrent_file& operator=(const Ctorrent_file&) = delete;
    Ctorrent_file(Ctorrent_file&& other) noexcept;
    Ctorrent_file& operator=(Ctorrent_file&& other) noexcept;
    ~Ctorrent_file();

    int fd = -1;
    std::string merkle_hash; // the 20-byte root (Merkle torrents), else empty
    Cmerkle_tree merkle_tree;
    int64_t left = 0; // bytes not yet covered by valid pieces
    // "/" before each path component; empty for a single-file torrent.
    std::string path;
    int64_t offset = 0; // first byte in the torrent's byte space
    int8_t priority = 0;
    int64_t size = 0;
    bool read_only = false; // the handle was opened read-only
    // A skipped file whose real name holds nothing: the bytes that pieces
    // shared with wanted files bring are kept below the torrent's ".parts"
    // folder instead (Ctorrent::file_name), until the file is chosen.
    bool parked = false;

    int64_t end() const { return offset + size; }

    // Opens `name` read-write; with `create` a missing file is made, at its
    // full size unless `full_size` is false (a skipped file that a piece
    // shared with a wanted one writes into holds only those bytes). Data
    // files take the user's umask. 0 on success.
    int open_read_write(const std::string& name, bool create, bool full_size = true);
    int open_read_only(const std::string& name); // 0 on success
    void close();

    // The file record of the status snapshot: left (8), path (string),
    // priority (4, sign-extended), size (8), merkle hash (string).
    size_t pre_dump() const { return 28 + path.size() + merkle_hash.size(); }
    void dump(Cstream_writer& w) const;
};
