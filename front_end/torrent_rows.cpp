#include "front_end/torrent_rows.h"

#include <algorithm>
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
    // Asked for with the address strings (with_peer_addresses): 4 or 16 bytes.
    std::string bytes = r.read_string();
    peer.port = static_cast<uint16_t>(r.read_int(4));
    peer.address =
        Cnet_address::from_compact(bytes + std::string(2, '\0')).value_or(Cnet_address());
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

// Reads the peers of one torrent record and merges them into `row`.
bool read_peers(Cstream_reader& r, torrent_row& row) {
    std::map<Cnet_address, int> by_address;
    for (auto& [id, peer] : row.peers) {
        peer.gone = true;
        by_address[peer.address] = id;
    }
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        peer_row entry;
        if (!read_peer(r, entry))
            return false;
        // A peer whose handshake has not told its id yet is not listed.
        if (entry.peer_id.empty())
            continue;
        peer_row* match = nullptr;
        if (auto known = by_address.find(entry.address); known != by_address.end()) {
            match = &row.peers[known->second];
        } else {
            int id = next_row_id(row.peers);
            match = &row.peers[id];
            match->row_id = id;
            by_address[entry.address] = id;
        }
        entry.row_id = match->row_id;
        entry.gone = false;
        *match = entry;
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
    torrent_row row = selected->second;
    if (r.short_read() || !read_peers(r, row))
        return false;
    for (auto p = row.peers.begin(); p != row.peers.end();)
        p = p->second.gone ? row.peers.erase(p) : std::next(p);
    selected->second.peers = std::move(row.peers);
    return true;
}

void Ctorrent_rows::read(const Cbuffer& snapshot, bool with_errors, bool with_peers) {
    if (snapshot.empty())
        return;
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
        torrent_row entry;
        if (existing)
            entry = *existing;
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
        row->gone = false;
        if (with_peers) {
            whole = !r.short_read() && read_peers(r, *row);
        } else {
            r.read_int(4); // no peers: the selected torrent's come on their own
            whole = !r.short_read();
            if (!existing || existing->row_id != selected_)
                row->peers.clear();
        }
        whole = whole && skip_alerts_and_files(r);
        if (whole && with_errors) {
            row->error = r.read_string();
            whole = !r.short_read();
        }
        if (!whole)
            break;
        for (auto p = row->peers.begin(); p != row->peers.end();)
            p = p->second.gone ? row->peers.erase(p) : std::next(p);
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
