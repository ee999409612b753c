#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

class Ctorrent_rows;

// The down and up rates at one moment of a steady clock.
struct Crate_sample {
    int64_t time_ms = 0;
    int64_t down = 0;
    int64_t up = 0;
};

// The last five minutes of samples, oldest first: at most one a second, so
// at most `capacity` of them.
class Crate_ring {
public:
    static constexpr size_t capacity = 300;
    // A sample closer than this to the last one replaces the last one's
    // rates (a refresh between two ticks, when the selection changes); the
    // timer's own ticks, a little early or late, each add one.
    static constexpr int64_t min_spacing_ms = 800;

    void add(const Crate_sample& s);
    size_t size() const { return samples_.size(); }
    bool empty() const { return samples_.empty(); }
    const Crate_sample& operator[](size_t i) const { return samples_[i]; }
    const Crate_sample& back() const { return samples_.back(); }
    auto begin() const { return samples_.begin(); }
    auto end() const { return samples_.end(); }

private:
    std::deque<Crate_sample> samples_;
};

// The rates of every torrent (by info hash) and of all of them together,
// sampled from the torrent rows. A torrent that leaves the rows takes its
// samples with it.
class Crate_history {
public:
    // Samples the rates the lists show (0 for a paused torrent) at `now_ms`.
    void add(const Ctorrent_rows& rows, int64_t now_ms);
    const Crate_ring& total() const { return total_; }
    // Null for a torrent without samples.
    const Crate_ring* torrent(const std::string& info_hash) const;
    size_t torrent_count() const { return torrents_.size(); }

private:
    Crate_ring total_;
    std::map<std::string, Crate_ring> torrents_;
};
