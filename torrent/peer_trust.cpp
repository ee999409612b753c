// Which peers sent the blocks of each piece, what their pieces came to, and
// the refusal of a peer whose data keeps failing its check.
#include <algorithm>

#include "foundation/text.h"

#include "torrent/torrent.h"

namespace {

constexpr int32_t most_points = 8;
constexpr int32_t refusal_points = -7;
constexpr int32_t refusal_seconds = 3600;

} // namespace

bool Ctorrent::chunk_wanted(int64_t position, int bytes) const {
    if (position < 0 || bytes <= 0 || piece_size <= 0 || position / piece_size >= piece_count())
        return false;
    int index = static_cast<int>(position / piece_size);
    const Ctorrent_piece& p = pieces[index];
    int64_t offset = position - int64_t(index) * piece_size;
    if (p.valid || p.verifying || p.chunk_size <= 0 || offset % p.chunk_size)
        return false;
    int k = static_cast<int>(offset / p.chunk_size);
    if (k >= p.chunk_count() || bytes != p.chunk_bytes(k))
        return false;
    return p.chunks.empty() || !p.chunks[k];
}

void Ctorrent::note_sender(int64_t position, const Cnet_address& a) {
    if (position < 0 || piece_size <= 0 || position / piece_size >= piece_count())
        return;
    std::vector<Cnet_address>& senders = pieces[position / piece_size].senders;
    Cnet_address host = a.with_port(0);
    if (std::find(senders.begin(), senders.end(), host) == senders.end())
        senders.push_back(host);
}

void Ctorrent::piece_passed(int index) {
    if (index < 0 || index >= piece_count())
        return;
    for (const Cnet_address& a : pieces[index].senders) {
        Cpeer_trust& t = peer_trust[a];
        t.good_pieces++;
        t.points = std::min(t.points + 1, most_points);
    }
    pieces[index].senders.clear();
}

void Ctorrent::piece_failed(int index) {
    if (index < 0 || index >= piece_count())
        return;
    std::vector<Cnet_address> senders = std::move(pieces[index].senders);
    pieces[index].senders.clear();
    for (const Cnet_address& a : senders)
        blame_peer(a);
}

void Ctorrent::blame_peer(const Cnet_address& a) {
    Cnet_address host = a.with_port(0);
    Cpeer_trust& t = peer_trust[host];
    t.bad_pieces++;
    t.points = std::max(t.points - 2, refusal_points);
    if (t.points > refusal_points || refused(host))
        return;
    refused_peers[host] = now_seconds() + refusal_seconds;
    // The link itself closes in post_select, outside the message handling
    // that may have led here.
    alert(Calert(now_seconds(), 4,
                 "Peer: refused for an hour after " + std::to_string(t.bad_pieces) + " bad pieces",
                 host.address_text()));
}

bool Ctorrent::refused(const Cnet_address& a) const {
    auto it = refused_peers.find(a);
    return it != refused_peers.end() && it->second > now_seconds();
}
