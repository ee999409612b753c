#include "front_end/torrent_rows.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <vector>

#include "foundation/peer_client_name.h"
#include "foundation/stream.h"
#include "foundation/text.h"

namespace {

template <class T> int next_row_id(const std::map<int, T>& rows) {
    return rows.empty() ? 0 : rows.rbegin()->first + 1;
}

// A string of the snapshot, read in place: valid while the snapshot is.
std::string_view read_view(Cstream_reader& r) {
    uint64_t length = r.read_int(4);
    return r.short_read() ? std::string_view() : r.read_data(length);
}

// One peer record as the snapshot holds it.
struct peer_view {
    Cnet_address address; // port 0
    uint16_t port = 0;
    std::string_view peer_id;
    int64_t downloaded = 0;
    int64_t left = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    // The link byte: bit 0 we dialled, bit 1 the link is encrypted, bit 2
    // the peer is snubbed (engines before it leave the bit 0); then choked
    // and interested both ways.
    uint8_t link = 0;
    bool flags[4] = {};
};

// One torrent record, read whole before any row changes. The lists are
// kept from record to record, so that a refresh allocates only for what is
// new.
struct record_view {
    std::string_view info_hash;
    std::string_view location;
    std::vector<std::string_view> trackers;
    int64_t left = 0;
    int64_t size = 0;
    int64_t downloaded = 0;
    int64_t uploaded = 0;
    int32_t numbers[6] = {}; // rates, leechers, seeders, the tracker's counts
    uint64_t state = 0;
    std::vector<peer_view> peers;
    std::string_view error;
};

// Reads the peers of a record; false when the snapshot ran short.
bool read_peer_views(Cstream_reader& r, std::vector<peer_view>& peers) {
    peers.clear();
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        peer_view p;
        // Asked for with the address strings (with_peer_addresses): 4 or 16
        // bytes.
        std::string_view bytes = read_view(r);
        p.port = static_cast<uint16_t>(r.read_int(4));
        p.address = Cnet_address::from_compact(std::string(bytes) + std::string(2, '\0'))
                        .value_or(Cnet_address());
        p.peer_id = read_view(r);
        p.downloaded = static_cast<int64_t>(r.read_int(8));
        p.left = static_cast<int64_t>(r.read_int(8));
        p.uploaded = static_cast<int64_t>(r.read_int(8));
        p.down_rate = static_cast<int32_t>(r.read_int(4));
        p.up_rate = static_cast<int32_t>(r.read_int(4));
        p.link = static_cast<uint8_t>(r.read_int(1));
        for (bool& flag : p.flags)
            flag = r.read_int(1) != 0;
        if (r.short_read())
            return false;
        // A peer whose handshake has not told its id yet is not listed.
        if (!p.peer_id.empty())
            peers.push_back(p);
    }
    return !r.short_read();
}

// Brings `peers` in line with the record's: matched by address, a known
// peer keeps its row id (and its row, updated in place); new peers get ids
// past the largest; peers no longer listed go.
// Peers are told apart by address; web seeds, which have none, by their URL
// (in place of the peer id).
using peer_key = std::pair<Cnet_address, std::string>;

peer_key key_of(const Cnet_address& address, std::string_view peer_id) {
    return {address, address ? std::string() : std::string(peer_id)};
}

void merge_peers(const std::vector<peer_view>& listed, std::map<int, peer_row>& peers) {
    static thread_local std::vector<std::pair<peer_key, int>> by_address;
    static thread_local std::vector<int> kept;
    by_address.clear();
    kept.clear();
    for (auto& [id, peer] : peers)
        by_address.push_back({key_of(peer.address, peer.peer_id), id});
    std::sort(by_address.begin(), by_address.end());
    int next_id = next_row_id(peers);
    for (const peer_view& v : listed) {
        peer_key key = key_of(v.address, v.peer_id);
        auto known = std::lower_bound(by_address.begin(), by_address.end(),
                                      std::pair<peer_key, int>{key, -1});
        int id;
        if (known != by_address.end() && known->first == key) {
            id = known->second;
        } else {
            id = next_id++;
            by_address.insert(known, {std::move(key), id});
        }
        kept.push_back(id);
        peer_row& p = peers[id];
        p.row_id = id;
        p.address = v.address;
        p.port = v.port;
        // The name is decoded once per id, not at every refresh.
        if (p.peer_id != v.peer_id) {
            p.peer_id.assign(v.peer_id);
            p.client = peer_client_name(p.peer_id);
        }
        p.downloaded = v.downloaded;
        p.left = v.left;
        p.uploaded = v.uploaded;
        p.down_rate = v.down_rate;
        p.up_rate = v.up_rate;
        p.local_link = v.link & 1;
        p.encrypted = v.link & 2;
        p.snubbed = v.link & 4;
        p.local_choked = v.flags[0];
        p.local_interested = v.flags[1];
        p.remote_choked = v.flags[2];
        p.remote_interested = v.flags[3];
    }
    std::sort(kept.begin(), kept.end());
    for (auto i = peers.begin(); i != peers.end();)
        i = std::binary_search(kept.begin(), kept.end(), i->first) ? std::next(i) : peers.erase(i);
}

// Skips the alert and file lists, which the torrents page never asks for:
// each count is followed by records this reader does not need.
bool skip_alerts_and_files(Cstream_reader& r) {
    uint64_t alerts = r.read_int(4);
    for (uint64_t i = 0; i < alerts && !r.short_read(); i++) {
        r.read_int(4); // time
        r.read_int(4); // level
        read_view(r);
        read_view(r);
    }
    uint64_t files = r.read_int(4);
    for (uint64_t i = 0; i < files && !r.short_read(); i++) {
        r.read_int(8);
        read_view(r);
        r.read_int(4);
        r.read_int(8);
        read_view(r);
    }
    return !r.short_read();
}

// Reads one torrent record after its info hash; false when it ran short.
bool read_record(Cstream_reader& r, bool with_errors, bool with_peers, record_view& v) {
    v.location = read_view(r);
    v.trackers.clear();
    uint64_t trackers = r.read_int(4);
    for (uint64_t t = 0; t < trackers && !r.short_read(); t++)
        v.trackers.push_back(read_view(r));
    r.read_int(8); // downloaded this session
    v.left = static_cast<int64_t>(r.read_int(8));
    v.size = static_cast<int64_t>(r.read_int(8));
    r.read_int(8); // uploaded this session
    v.downloaded = static_cast<int64_t>(r.read_int(8));
    v.uploaded = static_cast<int64_t>(r.read_int(8));
    for (int32_t& n : v.numbers)
        n = static_cast<int32_t>(r.read_int(4));
    v.state = r.read_int(4);
    bool whole = !r.short_read();
    if (with_peers) {
        whole = whole && read_peer_views(r, v.peers);
    } else {
        v.peers.clear();
        r.read_int(4); // no peers: the selected torrent's come on their own
        whole = !r.short_read();
    }
    whole = whole && skip_alerts_and_files(r);
    v.error = {};
    if (whole && with_errors) {
        v.error = read_view(r);
        whole = !r.short_read();
    }
    return whole;
}

// The name shown for a torrent: its location after the last slash.
std::string_view location_tail(std::string_view location) {
    size_t slash = location.find_last_of('/');
    return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

} // namespace

void Cdownload_average::add(int64_t now_ms, int64_t downloaded) {
    if (size_ && (downloaded < last_bytes_ || now_ms < last_time_))
        size_ = 0;
    int old = 0;
    while (old < size_ && now_ms - time_[old] > window_ms)
        old++;
    if (old) {
        std::copy(time_ + old, time_ + size_, time_);
        std::copy(bytes_ + old, bytes_ + size_, bytes_);
        size_ -= old;
    }
    if (!size_ || now_ms - time_[size_ - 1] >= spacing_ms) {
        if (size_ == capacity) {
            std::copy(time_ + 1, time_ + size_, time_);
            std::copy(bytes_ + 1, bytes_ + size_, bytes_);
            size_--;
        }
        time_[size_] = now_ms;
        bytes_[size_] = downloaded;
        size_++;
    }
    last_time_ = now_ms;
    last_bytes_ = downloaded;
}

int64_t Cdownload_average::rate() const {
    if (!size_ || last_time_ - time_[0] < 1000)
        return -1;
    return (last_bytes_ - bytes_[0]) * 1000 / (last_time_ - time_[0]);
}

std::string location_name(const std::string& location) {
    size_t slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

const torrent_row* Ctorrent_rows::find(int row_id) const {
    auto i = rows_.find(row_id);
    return i == rows_.end() ? nullptr : &i->second;
}

void Ctorrent_rows::select(int row_id) {
    if (rows_.count(row_id))
        selected_ = row_id;
}

bool Ctorrent_rows::read_selected_peers(const Cbuffer& record) {
    auto selected = rows_.find(selected_);
    if (record.empty() || selected == rows_.end())
        return false;
    Cstream_reader r(record.data(), record.size());
    if (read_view(r) != selected->second.info_hash)
        return false;
    read_view(r); // location
    uint64_t trackers = r.read_int(4);
    for (uint64_t t = 0; t < trackers && !r.short_read(); t++)
        read_view(r);
    r.read_data(6 * 8 + 7 * 4);
    static thread_local std::vector<peer_view> peers;
    if (r.short_read() || !read_peer_views(r, peers))
        return false;
    merge_peers(peers, selected->second.peers);
    return true;
}

void Ctorrent_rows::read(const Cbuffer& snapshot, bool with_errors, bool with_peers,
                         int64_t now_ms) {
    if (snapshot.empty())
        return;
    if (now_ms < 0)
        now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    Cstream_reader r(snapshot.data(), snapshot.size());
    static thread_local std::vector<std::pair<std::string_view, int>> by_hash;
    by_hash.clear();
    for (auto& [id, row] : rows_) {
        row.gone = true;
        by_hash.push_back({row.info_hash, id});
    }
    std::sort(by_hash.begin(), by_hash.end());
    static thread_local record_view v;
    bool whole = true;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && whole; i++) {
        v.info_hash = read_view(r);
        // The record is read whole before its row changes.
        if (r.short_read() || !read_record(r, with_errors, with_peers, v)) {
            whole = false;
            break;
        }
        auto known = std::lower_bound(by_hash.begin(), by_hash.end(),
                                      std::pair<std::string_view, int>{v.info_hash, -1});
        torrent_row* row = nullptr;
        if (known != by_hash.end() && known->first == v.info_hash) {
            row = &rows_[known->second];
        } else {
            int id = next_row_id(rows_);
            row = &rows_[id];
            row->row_id = id;
            row->info_hash.assign(v.info_hash);
            // The hash's bytes now live in the row, which stays put.
            by_hash.insert(known, {row->info_hash, id});
        }
        row->name.assign(location_tail(v.location));
        row->trackers.resize(v.trackers.size());
        for (size_t t = 0; t < v.trackers.size(); t++)
            row->trackers[t].assign(v.trackers[t]);
        row->left = v.left;
        row->size = v.size;
        row->downloaded = v.downloaded;
        row->uploaded = v.uploaded;
        row->down_rate = v.numbers[0];
        row->up_rate = v.numbers[1];
        row->leechers = v.numbers[2];
        row->seeders = v.numbers[3];
        row->tracker_leechers = v.numbers[4];
        row->tracker_seeders = v.numbers[5];
        row->running = v.state == 1 || v.state == 3;
        row->checking = v.state == 2;
        row->getting_metadata = v.state == 3;
        if (row->running && !row->getting_metadata)
            row->average.add(now_ms, row->downloaded);
        else
            row->average.clear();
        if (with_peers)
            merge_peers(v.peers, row->peers);
        else if (row->row_id != selected_)
            row->peers.clear();
        if (with_errors)
            row->error.assign(v.error);
        row->gone = false;
        if (selected_ < 0)
            selected_ = row->row_id;
    }
    // A snapshot cut short is the engine's fault; keep what it did not reach
    // rather than dropping every torrent after the cut.
    if (!whole)
        for (auto& [id, row] : rows_)
            row.gone = false;
    for (auto i = rows_.begin(); i != rows_.end();) {
        if (!i->second.gone) {
            ++i;
            continue;
        }
        if (i->first == selected_)
            selected_ = -1;
        i = rows_.erase(i);
    }
}

std::string Ctorrent_rows::tray_tip() const {
    // Sums in 64 bits (counts) and 128 bits (bytes), so that no odd snapshot
    // overflows them.
    __extension__ typedef __int128 wide_sum;
    wide_sum left = 0;
    wide_sum size = 0;
    int64_t leechers = 0;
    int64_t seeders = 0;
    for (auto& [id, row] : rows_) {
        left += row.left;
        size += row.size;
        leechers += row.leechers;
        seeders += row.seeders;
    }
    if (!size)
        return "Harvane";
    auto limit = [](wide_sum v) {
        return static_cast<int64_t>(std::clamp<wide_sum>(v, std::numeric_limits<int64_t>::min(),
                                                         std::numeric_limits<int64_t>::max()));
    };
    return "Harvane - " + number_text(static_cast<int32_t>(limit((size - left) * 100 / size))) +
           " %, " + size_text(limit(left)) + " left, " +
           number_text(static_cast<int32_t>(leechers)) + " leechers, " +
           number_text(static_cast<int32_t>(seeders)) + " seeders";
}
