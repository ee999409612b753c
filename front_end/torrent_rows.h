#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/buffer.h"
#include "foundation/net_address.h"

// One connected peer of a torrent, as the last snapshot listed it.
struct peer_row {
    int row_id = 0;
    Cnet_address address; // IPv4 or IPv6, port 0
    uint16_t port = 0;
    std::string peer_id;
    std::string client; // the client name the peer id decodes to
    int64_t downloaded = 0;
    int64_t left = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    bool local_link = false;
    bool encrypted = false; // RC4 both ways
    bool snubbed = false;   // sent us nothing for a while
    bool local_choked = false;
    bool local_interested = false;
    bool remote_choked = false;
    bool remote_interested = false;
};

// A torrent's downloaded bytes at moments a few seconds apart: its down rate
// averaged over the last 30 seconds, which the ETA and "Stalled" read (the
// engine's own rate swings with each piece).
class Cdownload_average {
public:
    // The count at `now_ms` (a steady clock); a count that went back starts over.
    void add(int64_t now_ms, int64_t downloaded);
    void clear() { size_ = 0; }
    // Bytes per second over the window; -1 until the samples span a second.
    int64_t rate() const;

private:
    static constexpr int capacity = 8;
    static constexpr int64_t window_ms = 30000;
    static constexpr int64_t spacing_ms = 5000;
    int64_t time_[capacity] = {};
    int64_t bytes_[capacity] = {};
    int size_ = 0;
    int64_t last_time_ = 0;
    int64_t last_bytes_ = 0;
};

// One torrent of the last snapshot.
struct torrent_row {
    int row_id = 0;
    std::string info_hash;
    std::string name;
    std::vector<std::string> trackers;
    std::map<int, peer_row> peers;
    int64_t left = 0;
    int64_t size = 0;
    int64_t downloaded = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    int32_t leechers = 0;
    int32_t seeders = 0;
    int32_t tracker_leechers = 0;
    int32_t tracker_seeders = 0;
    bool checking = false;
    // Waiting for its info dictionary from peers: no size or files yet.
    bool getting_metadata = false;
    std::string error; // the engine's last disk error, empty when none
    Cdownload_average average;
    bool running = false;
    bool gone = false;
};

// The rows of the torrents page: the merge of each status snapshot of all
// torrents into rows matched by info hash, and peers matched by address (web
// seeds, which have none, by URL).
// Row ids grow from 0 and are reused only once the largest has gone.
class Ctorrent_rows {
public:
    // Merges a snapshot of all torrents. An empty snapshot changes nothing.
    // A snapshot that ends early keeps what was read whole and drops nothing.
    // `with_errors`: the snapshot was asked for with the error flag.
    // `with_peers`: it was asked for with the peer flag; without it, the
    // selected torrent keeps its peers (read_selected_peers fills them) and
    // the others have none. `now_ms` (a steady clock, -1 for the real one)
    // dates the downloaded counts for the rate average.
    void read(const Cbuffer& snapshot, bool with_errors = false, bool with_peers = true,
              int64_t now_ms = -1);
    // Takes the peers of the selected torrent from its own record (the
    // snapshot of one torrent, asked for with the peer flag). False when the
    // record is not the selected torrent's or ends early (nothing changes).
    bool read_selected_peers(const Cbuffer& record);

    const std::map<int, torrent_row>& rows() const { return rows_; }
    const torrent_row* find(int row_id) const;
    // The torrent whose peers the peer list shows; -1 for none.
    int selected() const { return selected_; }
    const torrent_row* selected_row() const { return find(selected_); }
    void select(int row_id);

    // "Harvane - 42 %, 1.5 m left, 3 leechers, 7 seeders", or "Harvane".
    std::string tray_tip() const;

private:
    std::map<int, torrent_row> rows_;
    int selected_ = -1;
};

// The name shown for a torrent: its location after the last slash.
std::string location_name(const std::string& location);
