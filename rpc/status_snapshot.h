#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/buffer.h"

// The engine's status snapshot (Cserver::get_status), read into plain
// records for the remote control.
struct Csnapshot_peer {
    uint32_t ipa = 0; // host order
    uint16_t port = 0;
    std::string peer_id;
    int64_t downloaded = 0;
    int64_t left = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    bool local_link = false; // this side dialled
    bool local_choked = false;
    bool local_interested = false;
    bool remote_choked = false;
    bool remote_interested = false;
};

struct Csnapshot_file {
    int64_t left = 0;
    std::string path; // "/dir/name"; empty for a single-file torrent
    int priority = 0; // -10 skipped, below 0 low, 0 normal, above high
    int64_t size = 0;
};

struct Csnapshot_torrent {
    std::string info_hash; // 20 bytes
    std::string location;  // the data's path, or a link's name while it has no info
    std::vector<std::string> trackers;
    int64_t session_downloaded = 0;
    int64_t left = 0;
    int64_t size = 0;
    int64_t session_uploaded = 0;
    int64_t total_downloaded = 0;
    int64_t total_uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    int32_t leechers = 0; // connected
    int32_t seeders = 0;
    int32_t tracker_leechers = 0;
    int32_t tracker_seeders = 0;
    int state = 0; // 0 paused, 1 running, 2 checking, 3 getting its info dictionary
    std::vector<Csnapshot_peer> peers;
    std::vector<Csnapshot_file> files;
    std::string error;
};

// Reads a snapshot of all torrents asked for with `flags` (the dump_ flags
// of torrent/torrent.h). False when it ends early; `out` keeps the torrents
// read whole.
bool read_status_snapshot(const Cbuffer& snapshot, int flags, std::vector<Csnapshot_torrent>& out);
// The same for the record of one torrent.
bool read_torrent_record(const Cbuffer& record, int flags, Csnapshot_torrent& out);
