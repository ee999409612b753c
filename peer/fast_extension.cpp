// The Fast extension on a peer link: have all and have none in place of the
// bitfield, rejects for the requests this side will not serve, and the
// remote's rejects, allowed fast pieces and suggestions.
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// Messages waiting to go out beyond which one more reject closes the link.
constexpr int max_waiting_rejects = 4 * max_remote_requests;

} // namespace

void Cpeer_link::queue_have_state() {
    size_t valid = 0;
    for (const Ctorrent_piece& p : torrent_.pieces)
        valid += p.valid;
    if (remote_fast_ && valid == torrent_.pieces.size())
        queue_simple(torrent_.pieces.empty() ? msg_have_none : msg_have_all);
    else if (remote_fast_ && !valid)
        queue_simple(msg_have_none);
    else if (valid)
        queue_bitfield();
}

void Cpeer_link::queue_reject(uint32_t index, uint32_t begin, uint32_t length) {
    if (state_ == state_closed)
        return;
    // A remote that keeps asking and reads nothing would have rejects pile
    // up without end.
    if (send_queue_.size() >= size_t(max_waiting_rejects)) {
        fail("Peer: too many requests");
        return;
    }
    Cbuffer b(reject_size);
    unsigned char* p = b.write_start(reject_size);
    write32(p, reject_size - 4);
    p[4] = msg_reject;
    write32(p + 5, index);
    write32(p + 9, begin);
    write32(p + 13, length);
    queue(std::move(b));
}

void Cpeer_link::refuse_request(int64_t position, int32_t length) {
    if (!remote_fast_ || torrent_.piece_size <= 0)
        return;
    queue_reject(static_cast<uint32_t>(position / torrent_.piece_size),
                 static_cast<uint32_t>(position % torrent_.piece_size),
                 static_cast<uint32_t>(length));
}

void Cpeer_link::reject_remote_requests() {
    std::deque<Cremote_request> waiting;
    waiting.swap(remote_requests_);
    for (const Cremote_request& r : waiting)
        refuse_request(r.position, r.length);
}

void Cpeer_link::remote_choke() {
    bool was_choked = remote_choked_;
    remote_choked_ = true;
    if (!remote_fast_) {
        // Without the extension a choke drops every request unanswered.
        forget_requests();
        return;
    }
    // A Fast remote answers each request still: a block or a reject.
    if (!was_choked)
        choked_time_ = now();
}

void Cpeer_link::handle_fast(unsigned char id, const unsigned char* payload, size_t n) {
    if (!remote_fast_) {
        fail("Peer: Fast extension message from a remote without it");
        return;
    }
    size_t expected = id == msg_reject ? 12 : id == msg_have_all || id == msg_have_none ? 0 : 4;
    if (n != expected) {
        fail("Peer: Fast extension message of a wrong length");
        return;
    }
    switch (id) {
    case msg_have_all:
        for (size_t i = 0; i < torrent_.pieces.size(); i++)
            remote_has(static_cast<int>(i));
        break;
    case msg_have_none: // what the link assumes from the start
    case msg_suggest:   // a hint this side does not follow
        break;
    case msg_reject:
        handle_reject(payload, n);
        break;
    case msg_allowed_fast: {
        uint32_t index = read32(payload);
        if (index < torrent_.pieces.size() && !torrent_.pieces[index].valid &&
            allowed_fast_.size() < size_t(max_allowed_fast))
            allowed_fast_.insert(static_cast<int>(index));
        break;
    }
    default:
        break;
    }
}

void Cpeer_link::handle_reject(const unsigned char* payload, size_t n) {
    if (n < 12 || torrent_.piece_size <= 0)
        return;
    int64_t position = int64_t(read32(payload)) * torrent_.piece_size + read32(payload + 4);
    auto it = requested_.find(position);
    // A reject of a request this side no longer holds (given up after
    // reject_timeout, or dropped with its piece) is late, not a fault.
    if (it == requested_.end() || uint32_t(it->second) != read32(payload + 8))
        return;
    rejected_++;
    int index = static_cast<int>(position / torrent_.piece_size);
    // A block refused a second time while the remote could have served it
    // (unchoked, or allowed fast) is not asked for again: the remote will not
    // serve that piece, and asking on would go round without end. The piece
    // goes back to the pool for other links.
    bool could_serve = !remote_choked_ || allowed_fast_.count(index);
    if (could_serve && !rejected_blocks_.insert(position).second) {
        Ctorrent_piece& piece = torrent_.pieces[index];
        if (size_t(index) < remote_pieces_.size() && remote_pieces_[index]) {
            remote_pieces_[index] = 0;
            piece.peer_count--;
            remote_left_ += piece.size;
        }
        allowed_fast_.erase(index);
        release_piece(piece);
        return;
    }
    give_back_request(position, it->second);
}
