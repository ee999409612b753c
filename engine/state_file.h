#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/buffer.h"
#include "torrent/torrent.h"

// The state file "state.bin":
//   version 1 (4 bytes, big-endian), the number of torrents N (4), then each
//   torrent's record (see Ctorrent::save_state), then the check trailer.
// The check trailer, which readers of the records alone never reach:
//   "HVck" (4), N (4), then per record: its length (4), the SHA-1 of its
//   bytes (20), the torrent's info hash (4-byte length, then the bytes: 20,
//   or none for a torrent without one), its file count F (4) and F file
//   stamps: the file's size on disk when saved (8, -1 when there was none)
//   and its modification time in nanoseconds since 1970 (8); then the SHA-1
//   of the trailer so far (20), the trailer's length up to here (4) and
//   "HVck" again (4), so that a reader finds it from the end. Files of older
//   engines have no trailer.
// The DHT trailer, after the check trailer in files that have one: "HVdh"
// (4), the DHT's saved tables (a 4-byte length, then the bytes), the SHA-1
// of those 8 bytes and more (20), their length with the SHA-1 (4) and "HVdh"
// again (4). The check trailer is read as if the file ended before it.

// One file's size and modification time on disk when the state was saved.
struct Cfile_stamp {
    int64_t size = -1; // -1: no file
    int64_t mtime_ns = 0;
    bool operator==(const Cfile_stamp&) const = default;
};

// The stamps of a torrent's files as they are on disk now, in file order.
std::vector<Cfile_stamp> file_stamps(const Ctorrent& t);

struct Cloaded_torrent {
    // Null in the place of a record that does not match its checksum.
    std::unique_ptr<Ctorrent> torrent;
    // False for a record of a file without a trailer: nothing tells whether
    // its files changed since.
    bool has_stamps = false;
    std::vector<Cfile_stamp> stamps;
    // For a record that does not match its checksum: the info hash the
    // trailer gives it (an earlier save may hold that torrent whole).
    std::string damaged_hash;
};

struct Cstate_content {
    std::list<Cloaded_torrent> torrents; // in file order, damaged records included
    // Set when any part of the content is not as it was written: a record
    // that does not match its checksum or does not read, a count that does
    // not match, bytes cut off, another version. `problem` says which.
    bool damaged = false;
    std::string problem;
    // The content has a trailer that matches its checksum: each record was
    // checked against it.
    bool checked = false;
    uint32_t version = 0;
    size_t records = 0; // records the content says it holds (its best count)
    // The DHT's saved tables, from the DHT trailer; empty when none.
    std::string dht;
};

// Reads a state file's content without opening any storage. With a trailer
// that checks, every record whose checksum matches is returned, a damaged one
// as a null torrent in its place; without one, records are read one after the
// other and reading stops at the first that does not read whole.
Cstate_content read_state(const Cbuffer& content, Ctorrent_host* host);

// The torrents of read_state that can be trusted, in file order.
std::list<std::unique_ptr<Ctorrent>> read_state_file(const Cbuffer& content, Ctorrent_host* host);

// The content of a state file holding `torrents` in list order, with their
// files' current stamps in the trailer.
// `dht`, when not empty, goes in the DHT trailer.
Cbuffer write_state_file(const std::list<std::unique_ptr<Ctorrent>>& torrents, bool intermediate,
                         const std::string& dht = {});

// Removes the temporary files that saves of "state.bin" and "trackers.bin"
// interrupted by a crash left in `dir`.
void remove_stale_temporaries(const std::string& dir);

// Writes `content` to `path` through a temporary file (flushed, renamed over
// it). The file it replaces, when there is one, stays as `path`.bak. 0 when
// written; otherwise 1 with the reason in `problem`, the old file in place.
int write_state_atomic(const std::string& path, const Cbuffer& content, std::string& problem);
