#include "front_end/torrent_rows.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "foundation/stream.h"
#include "foundation/text.h"

namespace {

template <class T> int next_row_id(const std::map<int, T>& rows) {
    return rows.empty() ? 0 : rows.rbegin()->first + 1;
}

// Reads one peer record into `peer`; false when the snapshot ran short.
bool read_peer(Cstream_reader& r, peer_row& peer) {
    peer.ipa = static_cast<uint32_t>(r.read_int(4));
    peer.port = static_cast<uint16_t>(r.read_int(4));
    peer.peer_id = r.read_string();
    peer.downloaded = static_cast<int64_t>(r.read_int(8));
    peer.left = static_cast<int64_t>(r.read_int(8));
    peer.uploaded = static_cast<int64_t>(r.read_int(8));
    peer.down_rate = static_cast<int32_t>(r.read_int(4));
    peer.up_rate = static_cast<int32_t>(r.read_int(4));
    peer.local_link = r.read_int(1) != 0;
    peer.local_choked = r.read_int(1) != 0;
    peer.local_interested = r.read_int(1) != 0;
    peer.remote_choked = r.read_int(1) != 0;
    peer.remote_interested = r.read_int(1) != 0;
    return !r.short_read();
}

// Reads the peers of one torrent record into `out`, matched by address with
// the `old` ones, whose row ids they keep; new peers get ids past the largest.
bool read_peers(Cstream_reader& r, const std::map<int, peer_row>& old,
                std::map<int, peer_row>& out) {
    std::unordered_map<uint32_t, int> by_address;
    by_address.reserve(old.size());
    for (auto& [id, peer] : old)
        by_address[peer.ipa] = id;
    out.clear();
    int next_id = next_row_id(old);
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        peer_row entry;
        if (!read_peer(r, entry))
            return false;
        // A peer whose handshake has not told its id yet is not listed.
        if (entry.peer_id.empty())
            continue;
        auto known = by_address.find(entry.ipa);
        if (known != by_address.end()) {
            entry.row_id = known->second;
        } else {
            entry.row_id = next_id++;
            by_address[entry.ipa] = entry.row_id;
        }
        out[entry.row_id] = std::move(entry);
    }
    return !r.short_read();
}

// Skips the alert and file lists, which the torrents page never asks for:
// each count is followed by records this reader does not need.
bool skip_alerts_and_files(Cstream_reader& r) {
    uint64_t alerts = r.read_int(4);
    for (uint64_t i = 0; i < alerts && !r.short_read(); i++) {
        r.read_int(4); // time
        r.read_int(4); // level
        r.read_string();
        r.read_string();
    }
    uint64_t files = r.read_int(4);
    for (uint64_t i = 0; i < files && !r.short_read(); i++) {
        r.read_int(8);
        r.read_string();
        r.read_int(4);
        r.read_int(8);
        r.read_string();
    }
    return !r.short_read();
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
    if (r.read_string() != selected->second.info_hash)
        return false;
    r.read_string(); // location
    uint64_t trackers = r.read_int(4);
    for (uint64_t t = 0; t < trackers && !r.short_read(); t++)
        r.read_string();
    r.read_data(6 * 8 + 7 * 4);
    std::map<int, peer_row> peers;
    if (r.short_read() || !read_peers(r, selected->second.peers, peers))
        return false;
    selected->second.peers = std::move(peers);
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
    std::unordered_map<std::string, int> by_hash;
    for (auto& [id, row] : rows_) {
        row.gone = true;
        by_hash[row.info_hash] = id;
    }
    bool whole = true;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && whole; i++) {
        std::string info_hash = r.read_string();
        if (r.short_read()) {
            whole = false;
            break;
        }
        // The entry is read into a copy and taken only once it was read whole.
        torrent_row* existing = nullptr;
        if (auto known = by_hash.find(info_hash); known != by_hash.end())
            existing = &rows_[known->second];
        // The old peers are set aside rather than copied with the row: they
        // are only looked up, and go back when the record is cut short.
        torrent_row entry;
        std::map<int, peer_row> old_peers;
        if (existing) {
            old_peers.swap(existing->peers);
            entry = *existing;
        }
        entry.info_hash = info_hash;
        torrent_row* row = &entry;
        row->name = location_name(r.read_string());
        row->trackers.clear();
        uint64_t trackers = r.read_int(4);
        for (uint64_t t = 0; t < trackers && !r.short_read(); t++)
            row->trackers.push_back(r.read_string());
        r.read_int(8); // downloaded this session
        row->left = static_cast<int64_t>(r.read_int(8));
        row->size = static_cast<int64_t>(r.read_int(8));
        r.read_int(8); // uploaded this session
        row->downloaded = static_cast<int64_t>(r.read_int(8));
        row->uploaded = static_cast<int64_t>(r.read_int(8));
        row->down_rate = static_cast<int32_t>(r.read_int(4));
        row->up_rate = static_cast<int32_t>(r.read_int(4));
        row->leechers = static_cast<int32_t>(r.read_int(4));
        row->seeders = static_cast<int32_t>(r.read_int(4));
        row->tracker_leechers = static_cast<int32_t>(r.read_int(4));
        row->tracker_seeders = static_cast<int32_t>(r.read_int(4));
        uint64_t state = r.read_int(4);
        row->running = state == 1 || state == 3;
        row->checking = state == 2;
        row->getting_metadata = state == 3;
        if (row->running && !row->getting_metadata)
            row->average.add(now_ms, row->downloaded);
        else
            row->average.clear();
        row->gone = false;
        if (with_peers) {
            whole = !r.short_read() && read_peers(r, old_peers, row->peers);
        } else {
            r.read_int(4); // no peers: the selected torrent's come on their own
            whole = !r.short_read();
        }
        whole = whole && skip_alerts_and_files(r);
        if (whole && with_errors) {
            row->error = r.read_string();
            whole = !r.short_read();
        }
        if (!whole) {
            if (existing)
                existing->peers.swap(old_peers);
            break;
        }
        if (!with_peers && existing && existing->row_id == selected_)
            row->peers.swap(old_peers);
        if (existing) {
            *existing = std::move(entry);
            row = existing;
        } else {
            int id = next_row_id(rows_);
            entry.row_id = id;
            row = &(rows_[id] = std::move(entry));
            by_hash[row->info_hash] = id;
        }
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
