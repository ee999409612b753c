// The two extensions beside the standard messages: peer lists (get_peers,
// peers) between peers of one torrent, and the info dictionary in 4 KiB
// blocks (get_info, info), served, and asked for by a torrent that lacks it.
#include <cstring>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

uint16_t listening_port(const Ctorrent& t) {
    return static_cast<uint16_t>(t.server ? t.server->bound_peer_port() : 0);
}

} // namespace

void Cpeer_link::queue_get_peers() {
    Cbuffer b(get_peers_size);
    unsigned char* p = b.write_start(get_peers_size);
    write32(p, get_peers_size - 4);
    p[4] = msg_get_peers;
    write16(p + 5, listening_port(torrent));
    queue(std::move(b));
    peers_asked = now();
}

void Cpeer_link::handle_get_peers(const unsigned char*, size_t n) {
    alert(7, "Peer: get_peers");
    if (n < 2 || now() - peers_sent <= peers_answer_interval)
        return;
    size_t size = peers_head_size + peers_entry_size * torrent.links.size();
    Cbuffer b(size);
    unsigned char* p = b.write_start(size);
    write32(p, static_cast<uint32_t>(size - 4));
    p[4] = msg_peers;
    write16(p + 5, listening_port(torrent));
    unsigned char* e = p + peers_head_size;
    for (const auto& l : torrent.links) {
        uint32_t ipa = l->remote_ipa();
        uint16_t port = l->remote_port();
        // Both already in network order: copied byte for byte.
        std::memcpy(e, &ipa, 4);
        std::memcpy(e + 4, &port, 2);
        e += peers_entry_size;
    }
    queue(std::move(b));
    peers_sent = now();
}

void Cpeer_link::handle_peers(const unsigned char* payload, size_t n) {
    alert(7, "Peer: " + std::to_string(n >= 2 ? (n - 2) / peers_entry_size : 0) + " peers");
    if (n < 2 || now() - peers_asked >= peers_accept_window || !peers_asked)
        return;
    for (size_t i = 2; i + peers_entry_size <= n; i += peers_entry_size) {
        uint32_t ipa;
        uint16_t port;
        std::memcpy(&ipa, payload + i, 4);
        std::memcpy(&port, payload + i + 4, 2);
        torrent.add_new_peer(ipa, port);
    }
}

void Cpeer_link::handle_get_info(const unsigned char* payload, size_t n) {
    if (n < 4)
        return;
    int32_t block = static_cast<int32_t>(read32(payload));
    // Block -1 (and every other negative number) names no block: no answer.
    if (block < 0)
        return;
    int64_t start = int64_t(block) * info_block_size;
    int64_t size = static_cast<int64_t>(torrent.info.size());
    if (start >= size)
        return;
    size_t length = static_cast<size_t>(std::min<int64_t>(info_block_size, size - start));
    Cbuffer b(info_head_size + length);
    unsigned char* p = b.write_start(info_head_size + length);
    write32(p, static_cast<uint32_t>(info_head_size + length - 4));
    p[4] = msg_info;
    write32(p + 5, static_cast<uint32_t>(block));
    std::memcpy(p + info_head_size, torrent.info.data() + start, length);
    queue(std::move(b));
}

void Cpeer_link::ask_info() {
    if (state_ != state_connected || !torrent.wants_info())
        return;
    // An unanswered ask (a remote without the dictionary, or one that lets
    // it wait) is made again after a while.
    if (info_asked >= 0 && now() - info_asked_time <= keep_alive_interval)
        return;
    int64_t block = torrent.info_assembly.held() / info_block_size;
    Cbuffer b(get_info_size);
    unsigned char* p = b.write_start(get_info_size);
    write32(p, get_info_size - 4);
    p[4] = msg_get_info;
    write32(p + 5, static_cast<uint32_t>(block));
    queue(std::move(b));
    info_asked = static_cast<int32_t>(block);
    info_asked_time = now();
}

void Cpeer_link::handle_info(const unsigned char* payload, size_t n) {
    // Only the block asked for is taken: a remote cannot push a dictionary.
    if (n < 4 || info_asked < 0 || static_cast<int32_t>(read32(payload)) != info_asked)
        return;
    int64_t offset = int64_t(info_asked) * info_block_size;
    info_asked = -1;
    std::string_view bytes(reinterpret_cast<const char*>(payload + 4), n - 4);
    if (bytes.size() > size_t(info_block_size))
        return;
    torrent.add_info_block(offset, bytes, bytes.size() < size_t(info_block_size));
    ask_info();
}
