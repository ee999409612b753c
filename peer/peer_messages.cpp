// Building the messages a peer link sends and handling the ones it receives
// (ids 0 to 8; the Fast extension's are in fast_extension.cpp, every other
// id goes to its extension).
#include <cstring>

#include "foundation/merkle_tree.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// A message buffer of `size` bytes with its length field and id filled in.
Cbuffer message_buffer(size_t size, unsigned char id, unsigned char*& payload) {
    Cbuffer b(size);
    unsigned char* p = b.write_start(size);
    write32(p, static_cast<uint32_t>(size - 4));
    p[4] = id;
    payload = p + 5;
    return b;
}

} // namespace

// --- Building ---

void Cpeer_link::queue(Cbuffer message) {
    if (!message.empty())
        send_queue_.push_back(Csend_entry{std::move(message), 0});
}

void Cpeer_link::queue_simple(unsigned char id) {
    unsigned char* p;
    queue(message_buffer(no_payload_size, id, p));
}

void Cpeer_link::queue_keep_alive() {
    unsigned char zero[keep_alive_size] = {};
    queue(Cbuffer(zero, sizeof zero));
}

void Cpeer_link::queue_have(int index) {
    unsigned char* p;
    Cbuffer b = message_buffer(have_size, msg_have, p);
    write32(p, static_cast<uint32_t>(index));
    queue(std::move(b));
}

void Cpeer_link::queue_bitfield() {
    size_t bytes = (torrent_.pieces.size() + 7) / 8;
    unsigned char* p;
    Cbuffer b = message_buffer(5 + bytes, msg_bitfield, p);
    std::memset(p, 0, bytes);
    for (size_t i = 0; i < torrent_.pieces.size(); i++)
        if (torrent_.pieces[i].valid)
            p[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
    queue(std::move(b));
}

void Cpeer_link::send_request(const Crequest& r) {
    unsigned char* p;
    if (torrent_.merkle) {
        Cbuffer b = message_buffer(merkle_request_size, msg_request, p);
        write32(p, static_cast<uint32_t>(r.position >> chunk_shift));
        p[4] = merkle_proof_depth;
        queue(std::move(b));
        requested_[r.position] = r.length;
        return;
    }
    // A chunk goes out as blocks of at most 16 KiB; the link puts them
    // together again (handle_piece) before the torrent sees the chunk.
    int64_t index = r.position / torrent_.piece_size;
    int64_t begin = r.position % torrent_.piece_size;
    int blocks = (r.length + wire_block_size - 1) / wire_block_size;
    if (blocks > 1) {
        Cassembly& a = assemblies_[r.position];
        a.data.clear();
        a.length = r.length;
        a.received = 0;
        a.expected = (1u << blocks) - 1;
    }
    for (int k = 0; k < blocks; k++) {
        int32_t length = std::min(wire_block_size, r.length - k * wire_block_size);
        Cbuffer b = message_buffer(request_size, msg_request, p);
        write32(p, static_cast<uint32_t>(index));
        write32(p + 4, static_cast<uint32_t>(begin + int64_t(k) * wire_block_size));
        write32(p + 8, static_cast<uint32_t>(length));
        queue(std::move(b));
        requested_[r.position + int64_t(k) * wire_block_size] = length;
    }
}

// --- Handling ---

void Cpeer_link::handle_message(const unsigned char* m, size_t size) {
    const unsigned char* payload = m + 1;
    size_t n = size - 1;
    switch (m[0]) {
    case msg_choke:
        remote_choke();
        break;
    case msg_unchoke:
        if (remote_choked_)
            served_at_ = now();
        remote_choked_ = false;
        choked_time_ = 0;
        break;
    case msg_interested:
    case msg_not_interested:
        if (remote_interested_ != (m[0] == msg_interested)) {
            remote_interested_ = !remote_interested_;
            if (torrent_.server)
                torrent_.server->remote_interest_changed();
        }
        break;
    case msg_have:
        if (n >= 4)
            remote_has(static_cast<int32_t>(read32(payload)));
        break;
    case msg_bitfield:
        for (size_t i = 0; i < n * 8 && i < torrent_.pieces.size(); i++)
            if (payload[i >> 3] & (0x80 >> (i & 7)))
                remote_has(static_cast<int>(i));
        break;
    case msg_request:
        handle_request(payload, n);
        break;
    case msg_piece:
        if (torrent_.merkle)
            handle_merkle_piece(payload, n);
        else
            handle_piece(payload, n);
        break;
    case msg_cancel:
        handle_cancel(payload, n);
        break;
    case msg_suggest:
    case msg_have_all:
    case msg_have_none:
    case msg_reject:
    case msg_allowed_fast:
        handle_fast(m[0], payload, n);
        break;
    default: // the extensions' ids; unknown ones are ignored
        if (Cpeer_extension* e = extensions_.find(m[0]))
            e->handle(*this, m[0], payload, n);
        break;
    }
}

void Cpeer_link::remote_has(int index) {
    if (index < 0 || size_t(index) >= torrent_.pieces.size() ||
        size_t(index) >= remote_pieces_.size() || remote_pieces_[index])
        return;
    Ctorrent_piece& piece = torrent_.pieces[index];
    piece.peer_count++;
    remote_left_ -= piece.size;
    remote_pieces_[index] = 1;
    if (!local_interested_ && !piece.valid && !piece.verifying)
        set_interested(true);
}

void Cpeer_link::handle_request(const unsigned char* payload, size_t n) {
    // Requests beyond the limit, while choked, or for what we do not have:
    // rejected to a Fast remote, dropped for any other.
    bool refused = remote_requests_.size() >= size_t(max_remote_requests) || local_choked_;
    if (torrent_.merkle) {
        if (n < 5 || torrent_.piece_size <= 0)
            return;
        // Files of a Merkle torrent start on piece boundaries, so the pieces
        // (not the sum of the file sizes) tell where the byte space ends.
        int64_t position = int64_t(read32(payload)) << chunk_shift;
        int64_t index = position / torrent_.piece_size;
        int32_t length = chunk_size;
        if (index < int64_t(torrent_.pieces.size())) {
            int64_t piece_end = index * torrent_.piece_size + torrent_.pieces[index].size;
            length = static_cast<int32_t>(std::min<int64_t>(chunk_size, piece_end - position));
        }
        if (refused || index >= int64_t(torrent_.pieces.size()) || !torrent_.pieces[index].valid ||
            length <= 0) {
            refuse_request(position, std::max(length, 0));
            return;
        }
        remote_requests_.push_back({position, length, static_cast<int8_t>(payload[4])});
        return;
    }
    if (n < 12)
        return;
    uint32_t raw_index = read32(payload), raw_begin = read32(payload + 4),
             raw_length = read32(payload + 8);
    int32_t index = static_cast<int32_t>(raw_index);
    int32_t begin = static_cast<int32_t>(raw_begin);
    int32_t length = static_cast<int32_t>(raw_length);
    // A block that runs past its piece's end would read the next piece (or
    // past the torrent's end): refused like any other out-of-range request.
    if (refused || index < 0 || size_t(index) >= torrent_.pieces.size() || begin < 0 ||
        length < 0 || length > std::min(torrent_.pieces[index].size, max_request_length) ||
        !torrent_.pieces[index].valid || int64_t(begin) + length > torrent_.pieces[index].size) {
        if (remote_fast_)
            queue_reject(raw_index, raw_begin, raw_length);
        return;
    }
    remote_requests_.push_back({int64_t(index) * torrent_.piece_size + begin, length, 0});
}

void Cpeer_link::handle_cancel(const unsigned char* payload, size_t n) {
    if (n < 12 || torrent_.piece_size <= 0)
        return;
    int64_t position = int64_t(read32(payload)) * torrent_.piece_size + read32(payload + 4);
    for (auto it = remote_requests_.begin(); it != remote_requests_.end(); ++it)
        if (it->position == position) {
            // A Fast remote gets one answer to every request: a request
            // cancelled before it was served is rejected.
            Cremote_request r = *it;
            remote_requests_.erase(it);
            refuse_request(r.position, r.length);
            return;
        }
}

bool Cpeer_link::take_request(int64_t position, int size) {
    auto it = requested_.find(position);
    if (it == requested_.end() || it->second != size)
        return false;
    requested_.erase(it);
    rejected_blocks_.erase(position);
    last_block_ = served_at_ = now();
    return true;
}

void Cpeer_link::handle_piece(const unsigned char* payload, size_t n) {
    if (n < 8 || torrent_.piece_size <= 0)
        return;
    int64_t position = int64_t(read32(payload)) * torrent_.piece_size + read32(payload + 4);
    int size = static_cast<int>(n - 8);
    const unsigned char* data = payload + 8;
    if (!take_request(position, size)) {
        count_waste(size);
        return;
    }
    // Blocks of a chunk asked for in parts are collected first; the torrent
    // stores whole chunks only.
    int64_t start = position / torrent_.piece_size * torrent_.piece_size;
    int64_t chunk = start + ((position - start) >> chunk_shift << chunk_shift);
    auto it = assemblies_.find(chunk);
    if (it == assemblies_.end()) {
        store_chunk(position, data, size);
        return;
    }
    Cassembly& a = it->second;
    int64_t offset = position - chunk;
    if (offset % wire_block_size != 0 || offset + size > int64_t(a.length)) {
        count_waste(size);
        return;
    }
    if (a.data.empty())
        a.data.assign(size_t(a.length), '\0');
    std::memcpy(a.data.data() + offset, data, size_t(size));
    a.received |= 1u << (offset / wire_block_size);
    if ((a.received & a.expected) != a.expected)
        return;
    std::string whole = std::move(a.data);
    assemblies_.erase(it);
    store_chunk(chunk, reinterpret_cast<const unsigned char*>(whole.data()),
                static_cast<int>(whole.size()));
}

void Cpeer_link::store_chunk(int64_t position, const unsigned char* data, int size) {
    // Another link may have brought the chunk first (end mode), or the piece
    // is complete: what is in stays as it is.
    if (!torrent_.chunk_wanted(position, size)) {
        count_waste(size);
        return;
    }
    torrent_.note_sender(position, address_);
    count_block(size);
    torrent_.write_block(position, data, size);
}

void Cpeer_link::count_block(int size) {
    downloaded_ += size;
    down_rate_.add(size);
    torrent_.downloaded += size;
    torrent_.total_downloaded += size;
    torrent_.down_rate.add(size);
    last_block_ = now();
}

void Cpeer_link::count_waste(int size) {
    wasted_ += size;
    torrent_.wasted += size;
}

void Cpeer_link::handle_merkle_piece(const unsigned char* payload, size_t n) {
    if (n < 5)
        return;
    int8_t count = static_cast<int8_t>(payload[4]);
    if (count < 0 || n < 5 + 20 * size_t(count))
        return;
    int64_t position = int64_t(read32(payload)) << chunk_shift;
    const unsigned char* data = payload + 5;
    size_t size = n - 5 - 20 * size_t(count);
    if (!take_request(position, static_cast<int>(size))) {
        count_waste(static_cast<int>(size));
        return;
    }
    std::string_view proof(reinterpret_cast<const char*>(data + size), 20 * size_t(count));
    std::string hash = block_hash(data, data + size);
    if (!torrent_.check_block(position, hash, proof)) {
        alert(4, "Chunk " + std::to_string(position >> chunk_shift) + ": invalid");
        count_waste(static_cast<int>(size));
        torrent_.blame_peer(address_);
        return;
    }
    store_chunk(position, data, static_cast<int>(size));
}

// --- Serving ---

void Cpeer_link::serve_remote_request() {
    if (local_choked_ || remote_requests_.empty() || send_queue_.size() >= 2)
        return;
    Cremote_request r = remote_requests_.front();
    remote_requests_.pop_front();
    unsigned char* p;
    if (torrent_.merkle) {
        std::string proof = torrent_.merkle_proof(r.position, r.proof_depth);
        size_t count = proof.size() / 20;
        if (count > 127)
            count = 127;
        Cbuffer b = message_buffer(merkle_piece_head_size + r.length + 20 * count, msg_piece, p);
        if (torrent_.read_for_upload(r.position, p + 5, r.length))
            return;
        write32(p, static_cast<uint32_t>(r.position >> chunk_shift));
        p[4] = static_cast<unsigned char>(count);
        std::memcpy(p + 5 + r.length, proof.data(), 20 * count);
        queue(std::move(b));
        return;
    }
    Cbuffer b = message_buffer(piece_head_size + r.length, msg_piece, p);
    if (torrent_.read_for_upload(r.position, p + 8, r.length))
        return;
    write32(p, static_cast<uint32_t>(r.position / torrent_.piece_size));
    write32(p + 4, static_cast<uint32_t>(r.position % torrent_.piece_size));
    queue(std::move(b));
}
