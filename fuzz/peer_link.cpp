// A peer link fed arbitrary bytes after a valid handshake, in chunks whose
// size the first input byte picks. The link sits on one end of a socket
// pair; the bytes go in at the other end. The torrent has storage that
// cannot be opened, half of its pieces marked valid, and takes the Merkle
// forms when the second input byte is odd; with its bit 1 set the torrent is
// known by its info hash alone, and asks for its info dictionary. The remote
// speaks the Fast extension unless bit 2 is set, and this system's own
// messages 9 to 12 unless bit 3 is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/buffer.h"
#include "foundation/sha1.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "fuzz/null_torrent_host.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

namespace {

std::string metainfo(bool merkle) {
    const int pieces = 8, piece_size = 32768;
    std::string info = "d6:lengthi" + std::to_string(pieces * piece_size - 1000) + "e";
    if (merkle) {
        info += "11:merkle hash20:" + std::string(20, 'm');
    }
    info += "4:name4:fuzz12:piece lengthi" + std::to_string(piece_size) + "e";
    if (!merkle)
        info += "6:pieces" + std::to_string(pieces * 20) + ":" + std::string(pieces * 20, 'h');
    info += "e";
    return "d4:info" + info + "e";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 200000)
        return 0;
    size_t chunk = size_t(data[0]) * 61 + 1;
    bool merkle = data[1] & 1;
    bool bare = data[1] & 2;
    unsigned char reserved = peer_wire::own_reserved_last;
    if (data[1] & 4)
        reserved &= static_cast<unsigned char>(~peer_wire::fast_extension_bit);
    if (data[1] & 8)
        reserved &= static_cast<unsigned char>(~peer_wire::peer_exchange_bit);
    data += 2;
    size -= 2;

    static Cnull_torrent_host host;
    Ctorrent torrent(&host);
    if (torrent.parse_metainfo(Cbuffer(metainfo(merkle))) != metainfo_error::none)
        abort();
    torrent.peer_id = "ZEV022--fuzzfuzzfuzz";
    torrent.location = "/nonexistent/harvane-fuzz";
    torrent.left = 0;
    if (bare) {
        torrent.info = Cbuffer();
        torrent.pieces.clear();
        torrent.files.clear();
        torrent.left = -1;
    }
    for (size_t i = 0; i < torrent.pieces.size(); i++) {
        torrent.pieces[i].valid = i % 2 == 0;
        if (!torrent.pieces[i].valid)
            torrent.left += torrent.pieces[i].size;
    }

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair))
        return 0;
    Csocket ours(pair[0]), theirs(pair[1]);
    Cnet_address remote = Cnet_address::v4(0, 0);
    auto link = std::make_unique<Cpeer_link>(torrent, remote, ours);
    std::string head = peer_wire::handshake(torrent.info_hash, "-FZ0000-fuzzer-peer!");
    head[27] = static_cast<char>(reserved);
    if (!link->accept_handshake(std::string_view(head).substr(0, 48)))
        abort();
    std::string input = head.substr(48);
    input.append(reinterpret_cast<const char*>(data), size);
    link->set_send_allowance(INT32_MAX);
    link->set_choked(false);

    size_t at = 0;
    char sink[65536];
    // Once every byte is in, a few passes in which nothing moves end the run:
    // a link with requests it cannot serve (no storage) would otherwise spin
    // through every pass, which made this target slow.
    int still = 0;
    for (int pass = 0; pass < 10000 && link->state() != Cpeer_link_base::state_closed; pass++) {
        bool moved = false;
        if (at < input.size()) {
            int n = theirs.send(input.data() + at, std::min(chunk, input.size() - at));
            if (n > 0) {
                at += size_t(n);
                moved = true;
            }
        }
        Csocket_set r, w, e;
        link->pre_select(r, w, e);
        r.clear();
        r.add(ours);
        w.clear();
        w.add(ours);
        if (link->post_select(r, w, e))
            break;
        while (theirs.recv(sink, sizeof sink) > 0)
            moved = true;
        if (at >= input.size() && pass > 0 && link->send_queue().empty())
            break;
        still = moved || at < input.size() ? 0 : still + 1;
        if (still >= 4)
            break;
    }
    link->close();
    // Every count the link keeps on the torrent went back to zero.
    for (const Ctorrent_piece& p : torrent.pieces)
        if (p.peer_count != 0 || !p.peers.empty())
            abort();
    return 0;
}
