#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One tracker of a torrent as its announce client last saw it.
struct Ctracker_details {
    enum t_status {
        not_contacted = 0,
        updating = 1, // an announce to it is under way
        working = 2,  // its last reply was a good one
        failed = 3,   // its last announce failed: `error` says why
    };
    std::string url;
    int tier = 0; // from 0, in the order of the announce list
    int status = not_contacted;
    std::string error; // the last failure's text
    // From its last good reply; -1 where it said nothing.
    int64_t seeders = -1;
    int64_t leechers = -1;
    int64_t downloaded = -1;
    int peers_received = 0; // peers in its last good reply
    // Seconds until the next announce to it; -1 when none is planned.
    int64_t next_announce = -1;
};

// What the details pane shows of one torrent beyond the status snapshot: the
// metainfo's own fields, the pieces, the dates and each tracker's state. A
// plain copy, made under the engine's lock.
struct Ctorrent_details {
    // Values of `pieces`, one byte per piece.
    static constexpr char piece_missing = 0;
    static constexpr char piece_downloading = 1; // blocks of it requested or in
    static constexpr char piece_have = 2;        // checked and on disk

    std::string info_hash; // 20 bytes
    std::string name;
    std::string save_path; // the data's file or top folder
    int64_t size = 0;
    int64_t selected_size = 0; // the files not skipped
    int64_t piece_size = 0;
    std::string pieces;         // empty while the info dictionary is not in
    int64_t added_time = 0;     // seconds since 1970; 0 unknown
    int64_t completed_time = 0; // 0 while incomplete or unknown
    int64_t total_downloaded = 0;
    int64_t total_uploaded = 0;
    std::string comment;
    std::string created_by;
    bool private_torrent = false;
    std::string magnet_link;
    std::vector<Ctracker_details> trackers;
};
