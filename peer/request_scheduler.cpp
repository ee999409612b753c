// Which chunks a link asks its remote for: the piece choice, the request
// step that keeps the link's queue as deep as its rate needs, giving
// requests back, forgetting requests and the stall rule.
#include "peer/request_scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

int64_t ceil_div(int64_t a, int64_t b) {
    return b > 0 ? (a + b - 1) / b : 0;
}

// Bytes of one request on the wire: a standard chunk goes out as 16 KiB
// blocks, a Merkle chunk whole.
int request_bytes(const Ctorrent& t) {
    return t.merkle ? chunk_size : wire_block_size;
}

// True when the chunk holding `position` is still missing and its piece is
// neither complete nor being checked: a request queued for a piece that
// another link finished (end mode) is dropped unsent.
bool still_missing(const Ctorrent& t, int64_t position) {
    if (t.piece_size <= 0 || position < 0 || position / t.piece_size >= t.piece_count())
        return false;
    const Ctorrent_piece& p = t.pieces[position / t.piece_size];
    if (p.valid || p.verifying || p.chunk_size <= 0)
        return false;
    size_t k = size_t(position % t.piece_size / p.chunk_size);
    return p.chunks.empty() || k >= p.chunks.size() || !p.chunks[k];
}

bool sent_by(const Ctorrent_piece& p, const Cnet_address& a) {
    Cnet_address host = a.with_port(0);
    return std::find(p.senders.begin(), p.senders.end(), host) != p.senders.end();
}

// The piece choice; `share` lets the link join pieces that other links work
// on when end mode is on.
int choose_piece(Ctorrent& t, const Cpeer_link& link, bool share) {
    // Nothing left, or no storage yet (-1: an info dictionary just taken
    // from peers, its files not placed).
    if (t.left <= 0)
        return -1;
    bool end_mode = share && end_mode_active(t);
    int64_t done = ceil_div(t.size - t.left, t.piece_size);
    std::vector<int> best;
    int64_t best_score = 0;
    for (size_t i = 0; i < t.pieces.size(); i++) {
        Ctorrent_piece& p = t.pieces[i];
        if (p.valid || p.verifying || p.priority == -10 || i >= link.remote_pieces().size() ||
            !link.remote_pieces()[i] || link.pieces_in_progress().count(&p) ||
            (!end_mode && !p.peers.empty()))
            continue;
        if (done < 4 && p.peers.empty() && !p.chunks.empty())
            return static_cast<int>(i);
        int64_t priority = std::clamp<int64_t>(int64_t(p.priority) + 9, 0, 19);
        // A piece that this remote began and no link works on now (its link
        // was choked, or stalled and came back) is finished before rarer
        // ones of the same priority: pieces stay whole.
        bool own_begun = p.peers.empty() && !p.chunks.empty() && sent_by(p, link.remote_address());
        int64_t rarity = own_begun ? 0 : std::min<int64_t>(p.peer_count, 999);
        int64_t score =
            (rarity + 20000 * std::min<int64_t>(int64_t(p.peers.size()), 9) - 1000 * priority) *
                256 +
            (p.chunks.empty() ? 1 : 0);
        if (best.empty() || score < best_score) {
            best.clear();
            best_score = score;
        }
        if (score == best_score)
            best.push_back(static_cast<int>(i));
    }
    if (best.empty())
        return -1;
    return best[std::rand() % best.size()];
}

} // namespace

bool end_mode_active(const Ctorrent& t) {
    if (!t.server || !t.server->end_mode())
        return false;
    return ceil_div(t.left, t.piece_size) < 16;
}

int choose_piece(Ctorrent& t, const Cpeer_link& link) {
    return choose_piece(t, link, true);
}

int Cpeer_link::request_limit() {
    return request_depth_.requests(down_rate_.rate(), request_bytes(torrent_),
                                   remote_request_limit_, now());
}

void Cpeer_link::request_step() {
    // What came in since the last step grows slow start; a link that has
    // nothing out and received nothing since starts it again.
    if (downloaded_ < depth_counted_)
        depth_counted_ = downloaded_;
    if (downloaded_ > depth_counted_)
        request_depth_.block_received(
            static_cast<int>(std::min<int64_t>(downloaded_ - depth_counted_, INT32_MAX)), now());
    else if (requested_.empty())
        request_depth_.restart();
    depth_counted_ = downloaded_;
    int limit = 0;
    while (state_ != state_closed && local_interested_ && torrent_.running && !remote_choked_) {
        if (!limit)
            limit = request_limit();
        if (requests_out() >= limit)
            break;
        if (request_queue_.empty()) {
            // In end mode a link joins the pieces of other links only while
            // its own queue is shallow: a deep queue of duplicates would be
            // mostly waste.
            bool share = requests_out() < Crequest_depth::min_wire_requests *
                                              Crequest_depth::wire_request_bytes /
                                              request_bytes(torrent_);
            int index = choose_piece(torrent_, *this, share);
            if (index < 0) {
                // Not interested only once nothing is outstanding: a remote
                // that sees "not interested" may choke at once and drop the
                // requests still waiting for the pieces in progress.
                if (pieces_in_progress_.empty() && (share || choose_piece(torrent_, *this) < 0))
                    set_interested(false);
                return;
            }
            Ctorrent_piece& piece = torrent_.pieces[index];
            pieces_in_progress_.insert(&piece);
            piece.peers.insert(this);
            std::vector<int> chunks;
            for (int k = 0; k < piece.chunk_count(); k++)
                if (piece.chunks.empty() || !piece.chunks[k])
                    chunks.push_back(k);
            if (piece.peers.size() >= 2)
                for (size_t k = 1; k < chunks.size(); k++)
                    std::swap(chunks[k], chunks[std::rand() % k]);
            int64_t start = int64_t(index) * torrent_.piece_size;
            for (int k : chunks)
                request_queue_.push_back(
                    {start + int64_t(k) * piece.chunk_size, piece.chunk_bytes(k)});
            if (request_queue_.empty())
                return;
        }
        Crequest r = request_queue_.front();
        if (!still_missing(torrent_, r.position)) {
            request_queue_.pop_front();
            continue;
        }
        // A chunk's blocks go out together, all within the limit (the
        // remote's own limit drops what goes beyond it).
        if (requests_out() + ceil_div(r.length, request_bytes(torrent_)) > limit &&
            requests_out() > 0)
            break;
        request_queue_.pop_front();
        // The remote's silence counts from the first request after none.
        if (requested_.empty())
            last_block_ = now();
        send_request(r);
        for (int32_t at = 0; at < r.length; at += request_bytes(torrent_))
            sent_order_.push_back(
                {r.position + at, std::min(request_bytes(torrent_), r.length - at), now()});
    }
}

void Cpeer_link::lost_request_rule() {
    // Remotes serve requests about in the order they came; one that was
    // asked for first and is still out once blocks asked for after it keep
    // coming, well past the time the queue takes at the link's rate, was
    // dropped (a remote whose own queue is shorter drops the rest without a
    // word). Without this rule it would hold a place in the queue, and its
    // piece, until the link fell silent.
    int64_t rate = std::max(down_rate_.rate(), 1);
    int64_t bytes = int64_t(requests_out()) * request_bytes(torrent_);
    int64_t lost_after = std::max<int64_t>(lost_request_seconds, 2 * bytes / rate);
    while (!sent_order_.empty()) {
        const Csent_request& r = sent_order_.front();
        auto it = requested_.find(r.position);
        if (it != requested_.end() && it->second == r.length) {
            if (last_block_ - r.sent <= lost_after)
                return;
            Csent_request lost = r;
            sent_order_.pop_front();
            return_request(lost.position, lost.length);
            continue;
        }
        sent_order_.pop_front();
    }
}

void Cpeer_link::return_request(int64_t position, int32_t length) {
    auto it = requested_.find(position);
    if (it == requested_.end() || it->second != length || torrent_.piece_size <= 0)
        return;
    requested_.erase(it);
    int64_t index = position / torrent_.piece_size;
    if (index >= torrent_.piece_count())
        return;
    Ctorrent_piece& piece = torrent_.pieces[index];
    if (!pieces_in_progress_.count(&piece))
        return;
    int64_t start = index * torrent_.piece_size, end = start + piece.size;
    auto first = requested_.lower_bound(start);
    if (first != requested_.end() && first->first < end) {
        // Other requests of the piece are still out: the link keeps it and
        // asks for this block again after what it has queued.
        request_queue_.push_back({position, length});
        return;
    }
    // Nothing of the piece is out any more: the piece goes back to the pool
    // with what the link had queued for it and its half-received chunks.
    release_piece(piece);
}

void Cpeer_link::forget_requests() {
    for (Ctorrent_piece* p : pieces_in_progress_)
        p->peers.erase(this);
    pieces_in_progress_.clear();
    request_queue_.clear();
    assemblies_.clear();
    requested_.clear();
    sent_order_.clear();
    rejected_blocks_.clear();
    request_depth_.restart();
}

void Cpeer_link::stall_rule() {
    lost_request_rule();
    // Stalled: requests are out and no block came for stall_timeout. Every
    // request goes back at once, whatever the depth of the queue.
    if (requested_.empty() || now() - last_block_ <= stall_timeout)
        return;
    // Under our own download limit a block may take longer than that to
    // come in slices: bytes still arriving mean the remote serves.
    if (receive_allowance_ != INT32_MAX && now() - last_receive_ <= stall_timeout)
        return;
    // The remote will not serve these pieces (it may drop requests it cannot
    // serve, as there is no reject). It is asked for others from now on;
    // other links may take these at once.
    for (Ctorrent_piece* p : pieces_in_progress_) {
        size_t i = static_cast<size_t>(p - torrent_.pieces.data());
        if (i < remote_pieces_.size() && remote_pieces_[i]) {
            remote_pieces_[i] = 0;
            p->peer_count--;
            remote_left_ += p->size;
        }
    }
    forget_requests();
}
