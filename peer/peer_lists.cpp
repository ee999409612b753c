/*
 * Trades IPv4 peer addresses with remotes that announced the peer exchange bit. A new link is
 * asked for its list, a request is answered from the torrent's current links, and a list that
 * arrives is fed to the torrent as new peers. Two times kept per object, of the last question and
 * the last answer, decide whether a message is acted on or dropped.
 */
#include "peer/peer_lists.h"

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

void Cpeer_lists::connected(Cpeer_link& link) {
    if (!link.remote_peer_exchange())
        return;
    Cbuffer b(get_peers_size);
    unsigned char* p = b.write_start(get_peers_size);
    // The length field does not count its own four bytes.
    write32(p, get_peers_size - 4);
    p[4] = msg_get_peers;
    write16(p + 5, listening_port(link.torrent()));
    link.queue(std::move(b));
    // Opens the window in which take accepts a list.
    asked_ = now();
}

void Cpeer_lists::handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                         size_t n) {
    if (id == msg_get_peers)
        answer(link, n);
    else
        take(link, payload, n);
}

void Cpeer_lists::answer(Cpeer_link& link, size_t n) {
    link.alert(7, "Peer: get_peers");
    // Requests that follow the last answer too soon get no reply.
    if (n < 2 || now() - sent_ <= peers_answer_interval)
        return;
    Ctorrent& torrent = link.torrent();
    // IPv4 peers alone: the message has no other form.
    size_t count = 0;
    // This filter must match the one in the loop below, since the buffer is sized from the count:
    // three links of which one is IPv6 give room for two entries.
    for (const auto& l : torrent.links)
        count += l->remote_address().is_v4();
    size_t size = peers_head_size + peers_entry_size * count;
    Cbuffer b(size);
    unsigned char* p = b.write_start(size);
    write32(p, static_cast<uint32_t>(size - 4));
    p[4] = msg_peers;
    write16(p + 5, listening_port(torrent));
    unsigned char* e = p + peers_head_size;
    for (const auto& l : torrent.links) {
        Cnet_address a = l->remote_address();
        if (!a.is_v4())
            continue;
        uint32_t ipa = a.ipv4_n();
        uint16_t port = a.port_n();
        // Both already in network order: copied byte for byte.
        std::memcpy(e, &ipa, 4);
        std::memcpy(e + 4, &port, 2);
        e += peers_entry_size;
    }
    link.queue(std::move(b));
    sent_ = now();
}

void Cpeer_lists::take(Cpeer_link& link, const unsigned char* payload, size_t n) {
    link.alert(7, "Peer: " + std::to_string(n >= 2 ? (n - 2) / peers_entry_size : 0) + " peers");
    // A list nobody asked for is dropped, as is one that comes too late.
    if (n < 2 || now() - asked_ >= peers_accept_window || !asked_)
        return;
    // Entries start behind the two port bytes; an incomplete one at the end is ignored.
    for (size_t i = 2; i + peers_entry_size <= n; i += peers_entry_size) {
        uint32_t ipa;
        uint16_t port;
        std::memcpy(&ipa, payload + i, 4);
        std::memcpy(&port, payload + i + 4, 2);
        link.torrent().add_new_peer(ipa, port);
    }
}
