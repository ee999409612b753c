// The details of one torrent, copied for the details pane.
#include "torrent/torrent_details.h"

#include <algorithm>

#include "torrent/torrent.h"

namespace {

char piece_byte(const Ctorrent_piece& p) {
    if (p.valid)
        return Ctorrent_details::piece_have;
    // Asked of a link, blocks of it in (or on their way to the disk), or
    // being checked.
    if (!p.peers.empty() || !p.chunks.empty() || p.verifying || p.assembled || p.writes_pending > 0)
        return Ctorrent_details::piece_downloading;
    return Ctorrent_details::piece_missing;
}

} // namespace

void Ctorrent::details(Ctorrent_details& out) const {
    out.info_hash = info_hash;
    bool has_info = !wants_info();
    out.name = has_info ? info_name : link_name;
    out.save_path = has_info ? location : std::string();
    out.size = size;
    out.selected_size = selected_size();
    out.piece_size = piece_size;
    out.pieces.assign(pieces.size(), Ctorrent_details::piece_missing);
    for (size_t i = 0; i < pieces.size(); i++)
        out.pieces[i] = piece_byte(pieces[i]);
    out.added_time = added_time;
    // The date stays while the check pass runs: it ends complete again
    // unless the data changed.
    out.completed_time = left == 0 || checking() ? completed_time : 0;
    out.total_downloaded = total_downloaded;
    out.total_uploaded = total_uploaded;
    out.comment = comment;
    out.created_by = created_by;
    out.private_torrent = private_torrent;
    out.magnet_link = magnet_link();

    out.trackers.clear();
    std::vector<int> tiers = tracker_tier_list();
    for (size_t i = 0; i < trackers.size(); i++) {
        // A torrent without trackers keeps an empty URL in their place.
        if (trackers[i].empty())
            continue;
        Ctracker_details d;
        d.url = trackers[i];
        d.tier = tiers[i];
        out.trackers.push_back(std::move(d));
    }
    // The client reorders its list; the pane shows them by tier.
    std::stable_sort(
        out.trackers.begin(), out.trackers.end(),
        [](const Ctracker_details& a, const Ctracker_details& b) { return a.tier < b.tier; });
    if (tracker)
        tracker->tracker_states(out.trackers);
}
