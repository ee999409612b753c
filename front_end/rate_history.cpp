#include "front_end/rate_history.h"

#include <set>

#include "front_end/list_columns.h"
#include "front_end/torrent_rows.h"

void Crate_ring::add(const Crate_sample& s) {
    if (!samples_.empty() && s.time_ms - samples_.back().time_ms < min_spacing_ms) {
        samples_.back().down = s.down;
        samples_.back().up = s.up;
        return;
    }
    if (samples_.size() == capacity)
        samples_.pop_front();
    samples_.push_back(s);
}

void Crate_history::add(const Ctorrent_rows& rows, int64_t now_ms) {
    Crate_sample sum{now_ms, 0, 0};
    std::set<std::string> listed;
    for (const auto& [id, row] : rows.rows()) {
        if (row.gone)
            continue;
        Crate_sample s{now_ms, shown_down_rate(row), shown_up_rate(row)};
        sum.down += s.down;
        sum.up += s.up;
        torrents_[row.info_hash].add(s);
        listed.insert(row.info_hash);
    }
    for (auto i = torrents_.begin(); i != torrents_.end();)
        i = listed.count(i->first) ? std::next(i) : torrents_.erase(i);
    total_.add(sum);
}

const Crate_ring* Crate_history::torrent(const std::string& info_hash) const {
    auto i = torrents_.find(info_hash);
    return i == torrents_.end() ? nullptr : &i->second;
}
