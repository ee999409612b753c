// Blocks that come back unanswered: a Fast remote's rejects, the requests
// it still holds after it choked us, and the pieces it lets us ask for
// while it chokes us.
#include <algorithm>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "peer/request_scheduler.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// Wire requests out at once for the pieces allowed fast while choked.
constexpr int allowed_fast_requests = 16;

} // namespace

void Cpeer_link::give_back_request(int64_t position, int32_t length) {
    requested_.erase(position);
    // Asked again, it must not be judged lost by its first sending time.
    std::erase_if(sent_order_, [&](const Csent_request& r) { return r.position == position; });
    if (torrent_.piece_size <= 0)
        return;
    size_t index = static_cast<size_t>(position / torrent_.piece_size);
    if (index >= torrent_.pieces.size() || !pieces_in_progress_.count(&torrent_.pieces[index]))
        return;
    // First in line on this link. A block of a chunk asked for in parts is
    // asked for alone: the rest of the chunk stays in its assembly.
    request_queue_.push_front({position, length});
}

void Cpeer_link::release_piece(Ctorrent_piece& piece) {
    int64_t start = static_cast<int64_t>(&piece - torrent_.pieces.data()) * torrent_.piece_size;
    int64_t end = start + torrent_.piece_size;
    auto inside = [&](int64_t position) { return position >= start && position < end; };
    std::erase_if(request_queue_, [&](const Crequest& r) { return inside(r.position); });
    std::erase_if(requested_, [&](const auto& r) { return inside(r.first); });
    std::erase_if(sent_order_, [&](const Csent_request& r) { return inside(r.position); });
    std::erase_if(assemblies_, [&](const auto& a) { return inside(a.first); });
    std::erase_if(rejected_blocks_, [&](int64_t position) { return inside(position); });
    piece.peers.erase(this);
    pieces_in_progress_.erase(&piece);
}

void Cpeer_link::choked_step() {
    if (!remote_choked_ || !remote_fast_ || state_ != state_connected)
        return;
    auto allowed = [&](int64_t position) {
        return torrent_.piece_size > 0 &&
               allowed_fast_.count(static_cast<int>(position / torrent_.piece_size));
    };
    if (choked_time_) {
        bool answered = std::none_of(requested_.begin(), requested_.end(),
                                     [&](const auto& r) { return !allowed(r.first); });
        if (answered || now() - choked_time_ > reject_timeout) {
            // Every piece not allowed fast goes back to the pool: other links
            // may ask for it while this remote chokes us.
            std::vector<Ctorrent_piece*> pieces(pieces_in_progress_.begin(),
                                                pieces_in_progress_.end());
            for (Ctorrent_piece* p : pieces)
                if (!allowed(int64_t(p - torrent_.pieces.data()) * torrent_.piece_size))
                    release_piece(*p);
            choked_time_ = 0;
        }
    }
    if (allowed_fast_.empty() || !local_interested_ || !torrent_.running || torrent_.left <= 0)
        return;
    while (requests_out() < allowed_fast_requests) {
        auto next = std::find_if(request_queue_.begin(), request_queue_.end(),
                                 [&](const Crequest& r) { return allowed(r.position); });
        if (next != request_queue_.end()) {
            Crequest r = *next;
            request_queue_.erase(next);
            send_request(r);
            continue;
        }
        // Take on the next allowed piece the remote has and nobody works on.
        bool end_mode = end_mode_active(torrent_);
        Ctorrent_piece* piece = nullptr;
        for (int i : allowed_fast_) {
            Ctorrent_piece& p = torrent_.pieces[i];
            if (size_t(i) < remote_pieces_.size() && remote_pieces_[i] && !p.valid &&
                !p.verifying && p.priority != -10 && !pieces_in_progress_.count(&p) &&
                (end_mode || p.peers.empty())) {
                piece = &p;
                break;
            }
        }
        if (!piece)
            return;
        pieces_in_progress_.insert(piece);
        piece->peers.insert(this);
        int64_t start = static_cast<int64_t>(piece - torrent_.pieces.data()) * torrent_.piece_size;
        for (int k = 0; k < piece->chunk_count(); k++)
            if (piece->chunks.empty() || !piece->chunks[k])
                request_queue_.push_back(
                    {start + int64_t(k) * piece->chunk_size, piece->chunk_bytes(k)});
        if (pieces_in_progress_.size() == 1)
            last_block_ = now();
    }
}
