// Which chunks a link asks its remote for: the piece choice, the request
// step that keeps 8 chunks in flight, forgetting requests and the stall rule.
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

// Blocks on the wire per chunk: a standard chunk goes out as 16 KiB blocks.
int wire_requests_per_chunk(const Ctorrent& t) {
    return t.merkle ? 1 : chunk_size / wire_block_size;
}

} // namespace

bool end_mode_active(const Ctorrent& t) {
    if (!t.server || !t.server->end_mode())
        return false;
    return ceil_div(t.left, t.piece_size) < 16;
}

int choose_piece(Ctorrent& t, const Cpeer_link& link) {
    // Nothing left, or no storage yet (-1: an info dictionary just taken
    // from peers, its files not placed).
    if (t.left <= 0)
        return -1;
    bool end_mode = end_mode_active(t);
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
        int64_t score = (std::min<int64_t>(p.peer_count, 999) +
                         20000 * std::min<int64_t>(int64_t(p.peers.size()), 9) - 1000 * priority) *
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

void Cpeer_link::request_step() {
    int limit = chunks_in_flight * wire_requests_per_chunk(torrent_);
    while (state_ != state_closed && local_interested_ && torrent_.running && !remote_choked_ &&
           requests_out() < limit) {
        if (request_queue_.empty()) {
            int index = choose_piece(torrent_, *this);
            if (index < 0) {
                // Not interested only once nothing is outstanding: a remote
                // that sees "not interested" may choke at once and drop the
                // requests still waiting for the piece in progress.
                if (pieces_in_progress_.empty())
                    set_interested(false);
                return;
            }
            Ctorrent_piece& piece = torrent_.pieces[index];
            if (pieces_in_progress_.empty())
                last_block_ = now();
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
        request_queue_.pop_front();
        send_request(r);
    }
}

void Cpeer_link::forget_requests() {
    for (Ctorrent_piece* p : pieces_in_progress_)
        p->peers.erase(this);
    pieces_in_progress_.clear();
    request_queue_.clear();
    assemblies_.clear();
    requested_.clear();
}

void Cpeer_link::stall_rule() {
    if (pieces_in_progress_.empty() || now() - last_block_ <= stall_timeout)
        return;
    // Two minutes without a block: the remote will not serve these pieces
    // (it may drop requests it cannot serve, as there is no reject). It is
    // asked for others from now on; other peers may have these.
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
